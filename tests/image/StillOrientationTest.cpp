// Still images whose files store their lines in an order of their own (TGA origins, BMP bottom-up
// and top-down, TIFF orientation tags, JPEG EXIF orientation, DPX and Cineon orientation) come out
// of the image cache, as the tracking and the viewer fetch them, upright and identical to the same
// picture as PNG, in every de-interlacing mode. Each file stores the picture turned as its
// orientation says, so that a reader showing it the right way up shows the upright picture; one
// whose lines are the picture's columns gives a frame of the picture's size, never a mirror image.

#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "SequenceFiles.h"
#include "codec/ExifBuilder.h"
#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"
#include "codec/Simgfd.h"
#include "image/ImageCache.h"

namespace {

using sequence_files::Folder;
using sequence_files::list_of;

// A picture as 0x00RRGGBB pixels, line 0 at the top.
struct Picture {
  unsigned w = 0, h = 0;
  std::vector<unsigned> px;
  unsigned At(unsigned x, unsigned y) const { return px[size_t(y) * w + x]; }
};

// No two pixels alike, so any flip or mirror shows.
Picture distinct_picture(unsigned w, unsigned h) {
  Picture p{w, h, std::vector<unsigned>(size_t(w) * h)};
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x)
      p.px[size_t(y) * w + x] = (30 * x + 5) << 16 | (40 * y + 7) << 8 | (11 * x + 3 * y + 1);
  return p;
}

// The picture as a file of orientation code `code` stores it, the codes of the EXIF orientation
// tag: 1 as shown, 2 mirrored left-right, 3 turned by 180 degrees, 4 mirrored top-bottom; 5 to 8
// store the picture's columns as lines: 5 transposed, 6 turned a quarter counter-clockwise (shown
// turned clockwise), 7 transposed across the other diagonal, 8 turned a quarter clockwise.
Picture stored(const Picture& up, unsigned code) {
  const bool transposed = code >= 5;
  const unsigned w = transposed ? up.h : up.w;
  const unsigned h = transposed ? up.w : up.h;
  Picture s{w, h, std::vector<unsigned>(up.px.size())};
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      // The picture's point shown at stored point (x, y), by code.
      const unsigned from[9][2] = {{x, y},         {x, y}, {w - 1 - x, y}, {w - 1 - x, h - 1 - y},
                                   {x, h - 1 - y}, {y, x}, {h - 1 - y, x}, {h - 1 - y, w - 1 - x},
                                   {y, w - 1 - x}};
      s.px[size_t(y) * w + x] = up.At(from[code][0], from[code][1]);
    }
  return s;
}

void put_le(std::string& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = char(v >> (8 * i));
}
void put_be(std::string& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = char(v >> (8 * (n - 1 - i)));
}

// Through this system's own writer (its TGA files store the top line first).
std::string write_ours(const Folder& folder, const std::string& name, long type, const Picture& p) {
  const std::string path = folder.Path(name);
  Simgfd s{};
  EXPECT_EQ(img_open_write(&s, path.c_str(), type, p.w, p.h, 24), 0) << name;
  for (unsigned y = 0; y < p.h; ++y) img_write_rgb32_line(&p.px[size_t(y) * p.w], &s);
  EXPECT_EQ(img_close(&s), 0) << name;
  return path;
}

// 24-bit uncompressed TGA; descriptor bits 5 and 4 give the origin of the first stored pixel.
std::string write_tga(const Folder& folder, const std::string& name, const Picture& up,
                      unsigned descriptor) {
  static const unsigned kCode[4] = {4, 3, 1, 2};  // bottom left, bottom right, top left, top right
  const Picture s = stored(up, kCode[(descriptor >> 4) & 3]);
  std::string b(18, '\0');
  b[2] = 2;
  put_le(b, 12, s.w, 2);
  put_le(b, 14, s.h, 2);
  b[16] = 24;
  b[17] = char(descriptor);
  for (unsigned v : s.px) b += {char(v), char(v >> 8), char(v >> 16)};
  return folder.Write(name, b);
}

// 24-bit BMP: a positive height stores the bottom line first, a negative one the top line.
std::string write_bmp(const Folder& folder, const std::string& name, const Picture& up,
                      bool top_down) {
  const Picture s = stored(up, top_down ? 1 : 4);
  const unsigned line = (3 * s.w + 3) / 4 * 4;
  std::string b(54, '\0');
  b[0] = 'B';
  b[1] = 'M';
  put_le(b, 2, 54 + line * s.h, 4);
  put_le(b, 10, 54, 4);
  put_le(b, 14, 40, 4);
  put_le(b, 18, s.w, 4);
  put_le(b, 22, top_down ? uint32_t(-int32_t(s.h)) : s.h, 4);
  put_le(b, 26, 1, 2);
  put_le(b, 28, 24, 2);
  for (unsigned y = 0; y < s.h; ++y) {
    std::string row(line, '\0');
    for (unsigned x = 0; x < s.w; ++x) put_le(row, 3 * x, s.At(x, y), 3);
    b += row;
  }
  return folder.Write(name, b);
}

// 8-bit RGB DPX (big-endian) with image orientation `dpx`, the order of the pixels in a line and
// of the lines: 0 left to right and top to bottom, 1 right to left and top to bottom, 2 left to
// right and bottom to top, 3 right to left and bottom to top; 4 to 7 store columns: 4 top to bottom
// and left to right, 5 top to bottom and right to left, 6 bottom to top and left to right, 7 bottom
// to top and right to left.
std::string write_dpx(const Folder& folder, const std::string& name, const Picture& up,
                      unsigned dpx) {
  static const unsigned kCode[8] = {1, 2, 4, 3, 5, 6, 8, 7};
  const Picture s = stored(up, kCode[dpx]);
  const unsigned line = (3 * s.w + 3) / 4 * 4;
  std::string b(2048, '\0');
  b.replace(0, 4, "SDPX");
  put_be(b, 4, 2048, 4);
  put_be(b, 768, dpx, 2);
  put_be(b, 770, 1, 2);
  put_be(b, 772, s.w, 4);
  put_be(b, 776, s.h, 4);
  b[800] = 50;
  b[803] = 8;
  put_be(b, 804, 1, 2);
  for (unsigned y = 0; y < s.h; ++y) {
    std::string row(line, '\0');
    for (unsigned x = 0; x < s.w; ++x) put_be(row, 3 * x, s.At(x, y), 3);
    b += row;
  }
  return folder.Write(name, b);
}

// 8-bit RGB Cineon with image orientation `cin`, numbered unlike DPX: 0 left to right and top to
// bottom, 1 left to right and bottom to top, 2 right to left and top to bottom, 3 right to left and
// bottom to top; 4 to 7 store columns: 4 top to bottom and left to right, 5 top to bottom and right
// to left, 6 bottom to top and left to right, 7 bottom to top and right to left.
std::string write_cineon(const Folder& folder, const std::string& name, const Picture& up,
                         unsigned cin) {
  static const unsigned kCode[8] = {1, 4, 2, 3, 5, 6, 8, 7};
  const Picture s = stored(up, kCode[cin]);
  const unsigned line = (3 * s.w + 3) / 4 * 4;
  std::string b(1024, '\0');
  put_be(b, 0, 0x802A5FD7u, 4);
  put_be(b, 4, 1024, 4);
  b[192] = char(cin);
  b[193] = 3;
  b[198] = 8;
  put_be(b, 200, s.w, 4);
  put_be(b, 204, s.h, 4);
  for (unsigned y = 0; y < s.h; ++y) {
    std::string row(line, '\0');
    for (unsigned x = 0; x < s.w; ++x) put_be(row, 3 * x, s.At(x, y), 3);
    b += row;
  }
  return folder.Write(name, b);
}

// RGB TIFF with the Orientation tag `code`, written by libtiff.
std::string write_tiff(const Folder& folder, const std::string& name, const Picture& up,
                       unsigned code) {
  const Picture s = stored(up, code);
  const std::string path = folder.Path(name);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr) << name;
  if (tif == nullptr) return path;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.h);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, code);
  std::vector<unsigned char> row(3 * size_t(s.w));
  for (unsigned y = 0; y < s.h; ++y) {
    for (unsigned x = 0; x < s.w; ++x) {
      row[3 * x] = (unsigned char)(s.At(x, y) >> 16);
      row[3 * x + 1] = (unsigned char)(s.At(x, y) >> 8);
      row[3 * x + 2] = (unsigned char)s.At(x, y);
    }
    EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1) << name;
  }
  TIFFClose(tif);
  return path;
}

// Entropy-coded bits with byte stuffing, padded with 1-bits.
class BitWriter {
 public:
  void Put(unsigned value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      m_acc = m_acc << 1 | ((value >> i) & 1);
      if (++m_n == 8) Byte();
    }
  }
  std::string Finish() {
    while (m_n != 0) Put(1, 1);
    return m_out;
  }

 private:
  void Byte() {
    m_out += char(m_acc);
    if (m_acc == 0xFF) m_out += '\0';
    m_acc = 0;
    m_n = 0;
  }
  std::string m_out;
  unsigned m_acc = 0, m_n = 0;
};

std::string segment(unsigned marker, const std::string& data) {
  std::string s = {char(0xFF), char(marker), char((data.size() + 2) >> 8),
                   char((data.size() + 2) & 0xFF)};
  return s + data;
}

// Grey baseline JPEG of a picture made of uniform 8 x 8 blocks (grey in the blue byte), each
// block its DC coefficient only, so that it decodes without loss; with an EXIF orientation tag
// when `exif` is not 0. The file stores the picture turned as the tag says.
std::string write_jpeg(const Folder& folder, const std::string& name, const Picture& up,
                       unsigned exif) {
  const Picture s = stored(up, exif == 0 ? 1 : exif);
  std::string j = "\xFF\xD8";
  if (exif != 0) {
    exif_test::ExifBuilder eb;
    const int ifd0 = eb.AddDir();
    eb.Short(ifd0, 0x0112, {exif});
    const std::vector<uint8_t> app1 = eb.Segment();  // from its length field on
    j += "\xFF\xE1";
    j.append(app1.begin(), app1.end());
  }
  std::string quant(65, '\1');  // table 0, 8-bit steps of 1
  quant[0] = '\0';
  j += segment(0xDB, quant);
  j += segment(0xC0, {8, char(s.h >> 8), char(s.h), char(s.w >> 8), char(s.w), 1, 1, 0x11, 0});
  // DC table: the 12 magnitude categories, 4 bits each; AC table: end-of-block only, 1 bit.
  std::string dc(1 + 16, '\0');
  dc[4] = 12;
  for (char c = 0; c < 12; ++c) dc += c;
  std::string ac(1 + 16, '\0');
  ac[0] = 0x10;
  ac[1] = 1;
  ac += '\0';
  j += segment(0xC4, dc) + segment(0xC4, ac);
  j += segment(0xDA, {1, 1, 0x00, 0, 63, 0});
  BitWriter bits;
  int previous = 0;
  for (unsigned by = 0; by < s.h / 8; ++by)
    for (unsigned bx = 0; bx < s.w / 8; ++bx) {
      const int dc_value = 8 * (int(s.At(8 * bx, 8 * by) & 0xFF) - 128);
      const int diff = dc_value - previous;
      previous = dc_value;
      unsigned category = 0;
      while ((diff < 0 ? -diff : diff) >> category) ++category;
      bits.Put(category, 4);
      bits.Put(unsigned(diff < 0 ? diff + (1 << category) - 1 : diff), category);
      bits.Put(0, 1);  // end of block
    }
  j += bits.Finish() + "\xFF\xD9";
  return folder.Write(name, j);
}

// Uniform grey 8 x 8 blocks, no two alike.
Picture block_picture(unsigned blocks_x, unsigned blocks_y) {
  Picture p{8 * blocks_x, 8 * blocks_y, std::vector<unsigned>(64 * size_t(blocks_x) * blocks_y)};
  for (unsigned y = 0; y < p.h; ++y)
    for (unsigned x = 0; x < p.w; ++x) {
      const unsigned g = 16 + 19 * (x / 8 + blocks_x * (y / 8));
      p.px[size_t(y) * p.w + x] = g << 16 | g << 8 | g;
    }
  return p;
}

struct Variant {
  std::string label;
  std::string path;
};

// A file of the picture in some format with some orientation code.
using WriteFile = std::string (*)(const Folder&, const std::string& name, const Picture&,
                                  unsigned code);

// One variant per code, written under the name made of `stem`, the code and `extension`, labelled
// `label` and the code.
void add_variants(std::vector<Variant>& v, const Folder& folder, const Picture& up,
                  const std::string& label, WriteFile write, const std::string& stem,
                  const std::string& extension, std::initializer_list<unsigned> codes) {
  for (unsigned c : codes)
    v.push_back({label + " " + std::to_string(c),
                 write(folder, stem + std::to_string(c) + extension, up, c)});
}

// Every image the cache delivers for list entry `entry` (two per entry when both fields are used).
std::vector<std::vector<unsigned>> delivered(const ImageCache& cache, unsigned long entry) {
  std::vector<std::vector<unsigned>> out;
  const unsigned long per_entry = cache.UseBothFields() ? 2 : 1;
  for (unsigned long i = entry * per_entry; i < (entry + 1) * per_entry; ++i) {
    const SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(i);
    if (frame.IsNull() || frame->HasError()) {
      out.emplace_back();
      continue;
    }
    const ArrayMap<const unsigned int> map = frame->GetMap_BGRA();
    std::vector<unsigned> px;
    for (unsigned y = 0; y < map.GetHeight(); ++y)
      for (unsigned x = 0; x < map.GetWidth(); ++x) px.push_back(map.GetElementQ(x, y));
    out.push_back(px);
  }
  return out;
}

// Installs the files as one sequence and checks that every entry comes out of the cache as the
// first one (the reference) does, in every de-interlacing mode; the reference itself must be the
// picture.
void expect_all_as_reference(const std::vector<Variant>& variants, const Picture& up) {
  std::vector<std::string> names;
  for (const Variant& v : variants) names.push_back(v.path);
  ImageCache cache;
  ASSERT_EQ(cache.SetImageList(list_of(names), -1, -1), 0);
  ASSERT_EQ(cache.GetWidth(), up.w);
  ASSERT_EQ(cache.GetHeight(), up.h);
  const std::vector<std::vector<unsigned>> picture = delivered(cache, 0);
  ASSERT_EQ(picture.size(), 1u);
  EXPECT_EQ(picture[0], up.px) << variants[0].label << " is not the picture";

  for (ImageCache::DeintMethod method :
       {ImageCache::eProgressive, ImageCache::eBothFields, ImageCache::eBothFieldsInterpolated,
        ImageCache::eFirstFieldHalfWidth}) {
    cache.SetDeInterlacingMethod(method);
    const std::vector<std::vector<unsigned>> reference = delivered(cache, 0);
    for (unsigned long i = 0; i < variants.size(); ++i) {
      const std::vector<std::vector<unsigned>> got = delivered(cache, i);
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_FALSE(got[k].empty()) << variants[i].label << " method " << method;
        EXPECT_EQ(got[k], reference[k])
            << variants[i].label << " method " << method << " image " << k;
      }
    }
  }
}

TEST(StillOrientation, LosslessFormatsComeOutUprightAsThePng) {
  Folder folder;
  const Picture up = distinct_picture(7, 5);
  std::vector<Variant> v = {{"PNG", write_ours(folder, "a.png", kImgWritePng, up)}};
  v.push_back({"TGA ours (top left)", write_ours(folder, "b.tga", kImgWriteTga, up)});
  v.push_back({"TGA ours, run-length", write_ours(folder, "c.tga", kImgWriteTgaRle, up)});
  add_variants(v, folder, up, "TGA descriptor", write_tga, "d", ".tga", {0x00, 0x10, 0x20, 0x30});
  v.push_back({"BMP bottom-up", write_bmp(folder, "e.bmp", up, false)});
  v.push_back({"BMP top-down", write_bmp(folder, "f.bmp", up, true)});
  add_variants(v, folder, up, "TIFF orientation", write_tiff, "g", ".tif", {1, 2, 3, 4});
  add_variants(v, folder, up, "DPX orientation", write_dpx, "h", ".dpx", {0, 1, 2, 3});
  add_variants(v, folder, up, "Cineon orientation", write_cineon, "i", ".cin", {0, 1, 2, 3});
  expect_all_as_reference(v, up);
}

TEST(StillOrientation, FilesStoringColumnsComeOutTurnedUpright) {
  Folder folder;
  const Picture up = distinct_picture(7, 5);
  // The first file gives the sequence its frame size: one that stores columns, so that the size
  // must be the picture's, not the stored one.
  std::vector<Variant> v = {{"TIFF orientation 6", write_tiff(folder, "a6.tif", up, 6)},
                            {"PNG", write_ours(folder, "b.png", kImgWritePng, up)}};
  add_variants(v, folder, up, "TIFF orientation", write_tiff, "c", ".tif", {5, 7, 8});
  add_variants(v, folder, up, "DPX orientation", write_dpx, "d", ".dpx", {4, 5, 6, 7});
  add_variants(v, folder, up, "Cineon orientation", write_cineon, "e", ".cin", {4, 5, 6, 7});
  expect_all_as_reference(v, up);
}

TEST(StillOrientation, JpegExifOrientationComesOutUpright) {
  Folder folder;
  const Picture up = block_picture(4, 3);
  std::vector<Variant> v = {{"PNG", write_ours(folder, "a.png", kImgWritePng, up)},
                            {"JPEG without EXIF", write_jpeg(folder, "b.jpg", up, 0)}};
  add_variants(v, folder, up, "JPEG EXIF orientation", write_jpeg, "c", ".jpg",
               {1, 2, 3, 4, 5, 6, 7, 8});
  expect_all_as_reference(v, up);
}

}  // namespace
