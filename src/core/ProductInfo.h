#pragma once

#include <string>

// Which product this is: filled by the host plug-in when its main dialog is constructed.
struct ProductInfoData {
  ProductInfoData();

  std::string m_product_name;
  std::string m_maker_name;
  unsigned int m_version_major = 1;
  unsigned int m_version_minor = 0;
  unsigned int m_version_patch = 0;
  int m_year = 2012;
  int m_state = 0;  // a ProductInfo::ProductState, stored as given
};

// The maker's contact data.
struct CompanyData {
  CompanyData();

  std::string m_name;
  std::string m_street;
  std::string m_postal_code;
  std::string m_city;
  std::string m_country;
  std::string m_web;
  std::string m_email;
};

extern ProductInfoData product_info_data;
extern CompanyData company_data;

namespace ProductInfo {

// Release state, defined by the product (the host plug-in passes 3); stored as given.
enum ProductState : int {};

// Stores the product name; null empties it.
void SetProductName(const char* name);
void SetProductVersion(unsigned major, unsigned minor, unsigned patch);
void SetProductState(ProductState state);

}  // namespace ProductInfo
