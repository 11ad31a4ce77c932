/*
 * Maps format codes to header readers and name prefixes to format codes. While opening a stream, a
 * code forced by a prefix or recognised from the first bytes selects the table entry whose reader
 * then runs. Both tables are constant and searched linearly.
 */
#include "codec/ImgFormats.h"

#include <cstring>

namespace {

// Every format the library recognises, each with exactly one header reader (a test checks).
const ImgFormat img_formats[] = {
    {kImgPnm, "PNM", read_pnm_hdr, nullptr},
    {kImgTga, "TGA", read_tga_hdr, nullptr},
    {kImgBmp, "BMP", read_bmp_hdr, nullptr},
    {kImgPng, "PNG", read_png_hdr, nullptr},
    {kImgJpeg, "JPEG", read_jpg_hdr, nullptr},
    {kImgGif, "GIF", read_gif_hdr, nullptr},
    {kImgDpx, "DPX", read_dpx_hdr, nullptr},
    {kImgCineon, "Cineon", read_cin_hdr, nullptr},
    {kImgYuv4mpeg2, "YUV4MPEG2", read_yuv_hdr, nullptr},
    {kImgPm, "PM", read_pm_hdr, nullptr},
    {kImgCyuv, "compressed YUV", read_cyuv_hdr, nullptr},
    {kImgDvPal, "DV (625 lines)", read_paldv_hdr, nullptr},
    {kImgDvNtsc, "DV (525 lines)", read_ntscdv_hdr, nullptr},
    {kImgTiff, "TIFF", nullptr, read_tiff_hdr},
};

struct ImgPrefix {
  const char* text;
  long code;
};

const ImgPrefix img_prefixes[] = {
    {"pbm", kImgPnm},   {"pgm", kImgPnm},     {"ppm", kImgPnm},       {"pnm", kImgPnm},
    {"tga", kImgTga},   {"bmp", kImgBmp},     {"jpg", kImgJpeg},      {"gif", kImgGif},
    {"dpx", kImgDpx},   {"cin", kImgCineon},  {"yuv", kImgYuv4mpeg2}, {"tif", kImgTiff},
    {"cyuv", kImgCyuv}, {"paldv", kImgDvPal}, {"ntscdv", kImgDvNtsc},
};

}  // namespace

const ImgFormat* img_find_format(long code) {
  for (const ImgFormat& f : img_formats) {
    if (f.code == code) return &f;
  }
  // Also the result for the -1 of `identify_image`, which `open_format` turns into kImgErrUnknown.
  return nullptr;
}

long img_prefix_format(const char* text, unsigned long length) {
  for (const ImgPrefix& p : img_prefixes) {
    // `text` runs on past the prefix, so the lengths must match first: "tiff:a" gives length 4 and
    // does not match "tif".
    if (std::strlen(p.text) == length && std::memcmp(p.text, text, length) == 0) return p.code;
  }
  // No format has code 0, so `img_parse_name` can take it as no prefix and keep the text as part
  // of the file name.
  return 0;
}
