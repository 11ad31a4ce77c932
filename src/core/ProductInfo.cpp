/*
 * Keeps the product and maker data in two global records that start with built-in defaults; the
 * setters overwrite the product record in place, without a lock.
 */
#include "core/ProductInfo.h"

ProductInfoData::ProductInfoData() : m_product_name("Camsolv"), m_maker_name("Camsolv Team") {}

CompanyData::CompanyData()
    : m_name("Camsolv Team"),
      m_street(""),
      m_postal_code(""),
      m_city(""),
      m_country(""),
      m_web("https://camsolv.invalid"),
      m_email("contact@camsolv.invalid") {}

ProductInfoData product_info_data;
CompanyData company_data;

namespace ProductInfo {

void SetProductName(const char* name) {
  // Assigning a null char pointer to a std::string is undefined behaviour, so null is handled
  // apart.
  if (name)
    product_info_data.m_product_name = name;
  else
    product_info_data.m_product_name.clear();
}

void SetProductVersion(unsigned major, unsigned minor, unsigned patch) {
  product_info_data.m_version_major = major;
  product_info_data.m_version_minor = minor;
  product_info_data.m_version_patch = patch;
}

void SetProductState(ProductState state) { product_info_data.m_state = state; }

}  // namespace ProductInfo
