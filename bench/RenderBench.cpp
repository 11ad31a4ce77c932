// The software rasteriser on a 3-D view of realistic size (20,000 circle markers of size 1.5 in one
// object, 300 lit triangles covering about a third of the view, 102 grid lines; 1280 x 720 at
// anti-aliasing 2), beside Mesa's llvmpipe through OSMesa drawing the same geometry at 2560 x 1440
// (points of the same pixel size, the triangles from one vertex buffer) followed by a 2 x 2 box
// downsample, timed to glFinish and the downsample. Both sides use the same thread count.
//
// llvmpipe reads LP_NUM_THREADS once per process, so the program runs itself once per thread count
// (1 and 4, or --threads=N alone) and each run prints its ratio.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RatioReporter.h"
#include "core/ArrayMap.h"
#include "core/TaskServer.h"
#include "render/BenchScene.h"
#include "render/KVRRenderContext_SW.h"
#include "render/KVRTexture.h"
#include "render/RenderFrame.h"

extern char** environ;

namespace {

constexpr unsigned kWidth = 1280, kHeight = 720, kFSAA = 2;

const BenchScene& Scene() {
  static const BenchScene scene = BenchScene::Make();
  return scene;
}

const SharedPtr<KVRTexture>& Texture() {
  static const SharedPtr<KVRTexture> texture = [] {
    const std::vector<unsigned> image = BenchScene::TextureImage();
    return CreateTexture(image.data(), BenchScene::kTextureWidth, BenchScene::kTextureWidth,
                         BenchScene::kTextureHeight);
  }();
  return texture;
}

std::unique_ptr<KVRObject_Scene> Tree(bool textured) {
  return textured ? Scene().TexturedTree(Texture()) : Scene().Tree();
}

void RunOurs(benchmark::State& state, bool textured) {
  const long threads = state.range(0);
  js::SetupTaskServer(js::GlobalTaskServer, threads, threads);
  const auto root = Tree(textured);
  const PinholeCamera camera = BenchScene::Camera(kWidth, kHeight);
  std::vector<unsigned> pixels(kWidth * kHeight);
  const ArrayMap<unsigned> buffer(pixels.data(), kWidth, kWidth, kHeight);
  KVRRenderContext_SW context;
  context.SetFSAA(kFSAA);
  for (auto _ : state) {
    // As the viewer does: fill the background, then draw.
    buffer.Fill(BenchScene::kBackground);
    context.SetSWBuffer(buffer, RectangleArea(0, 0, kWidth, kHeight));
    context.Set2DOffset(camera.principal);
    context.SetPMat(camera.Projection());
    context.RenderScene(*root);
    benchmark::DoNotOptimize(pixels.data());
  }
  js::CleanupGlobalTaskServer();
}

void BM_Frame_Ours(benchmark::State& state) { RunOurs(state, false); }
void BM_Textured_Ours(benchmark::State& state) { RunOurs(state, true); }

// The OSMesa side: one context a process, rendering into a 2560 x 1440 BGRA buffer, top row first.
struct Llvmpipe {
  static constexpr unsigned kW = kWidth * kFSAA, kH = kHeight * kFSAA;
  OSMesaContext context = nullptr;
  std::vector<unsigned> big = std::vector<unsigned>(size_t(kW) * kH);
  std::vector<unsigned> out = std::vector<unsigned>(size_t(kWidth) * kHeight);
  GLuint buffers[4] = {0, 0, 0, 0};
  GLsizei counts[4] = {0, 0, 0, 0};  // triangle vertices, line vertices, points, textured ones
  GLuint texture = 0;

  struct Vertex {
    float x, y, z;
    unsigned char rgba[4];
    float s = 0, t = 0;
  };

  bool Init() {
    context = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
    if (context == nullptr || !OSMesaMakeCurrent(context, big.data(), GL_UNSIGNED_BYTE, kW, kH))
      return false;
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    const BenchScene& s = Scene();
    const PinholeCamera camera = BenchScene::Camera(kWidth, kHeight);
    LoadProjection(camera);

    // The triangles lit as ours are: colour x (0.3 + 0.49 |cos|) to the optical axis.
    const vm::Vector3 axis(camera.matrix(2, 0), camera.matrix(2, 1), camera.matrix(2, 2));
    std::vector<Vertex> triangles, lines, points, textured;
    for (size_t i = 0; i < s.triangles.size(); i += 3) {
      vm::Vector3 n;
      n.CrossProduct(s.triangles[i] - s.triangles[i + 1], s.triangles[i + 1] - s.triangles[i + 2]);
      const double light = 0.3 + 0.49 * std::fabs(n * axis) / n.Length();
      const unsigned c = s.triangle_colours[i / 3];
      for (int k = 0; k < 3; ++k) {
        triangles.push_back(MakeVertex(s.triangles[i + k], c, light));
        Vertex v = MakeVertex(s.triangles[i + k], BenchScene::kSheetColour, light);
        v.s = float(s.triangle_uv[i + k][0]);
        v.t = float(s.triangle_uv[i + k][1]);
        textured.push_back(v);
      }
    }
    for (const vm::Vector3& p : s.line_ends)
      lines.push_back(MakeVertex(p, BenchScene::kGridColour, 1));
    for (const vm::Vector3& p : s.points)
      points.push_back(MakeVertex(p, BenchScene::kPointColour, 1));
    glGenBuffers(4, buffers);
    const std::vector<Vertex>* arrays[4] = {&triangles, &lines, &points, &textured};
    for (int i = 0; i < 4; ++i) {
      glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
      glBufferData(GL_ARRAY_BUFFER, arrays[i]->size() * sizeof(Vertex), arrays[i]->data(),
                   GL_STATIC_DRAW);
      counts[i] = GLsizei(arrays[i]->size());
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glShadeModel(GL_FLAT);
    glDisable(GL_LIGHTING);
    glDisable(GL_DITHER);
    glPointSize(2 * 3 + 1);  // our markers: radius 3 sub-samples at size 1.5 and FSAA 2
    glLineWidth(float(kFSAA) * float(BenchScene::kGridWidth));
    const unsigned bg = BenchScene::kBackground;
    glClearColor(((bg >> 16) & 255) / 255.0f, ((bg >> 8) & 255) / 255.0f, (bg & 255) / 255.0f, 1);

    // Our texels are B, G, R, A in memory, the first row at t = 0.
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, BenchScene::kTextureWidth, BenchScene::kTextureHeight,
                 0, GL_BGRA, GL_UNSIGNED_BYTE, Texture()->GetData());
    return glGetError() == GL_NO_ERROR;
  }

  static Vertex MakeVertex(const vm::Vector3& p, unsigned colour, double light) {
    Vertex v{float(p[0]), float(p[1]), float(p[2]), {}};
    v.rgba[0] = static_cast<unsigned char>(((colour >> 16) & 255) * light);
    v.rgba[1] = static_cast<unsigned char>(((colour >> 8) & 255) * light);
    v.rgba[2] = static_cast<unsigned char>((colour & 255) * light);
    v.rgba[3] = 255;
    return v;
  }

  // Clip coordinates that put a world point where our camera puts it, at twice the resolution:
  // window x = 2 u, window y = height - 2 v (GL counts rows from the bottom).
  static void LoadProjection(const PinholeCamera& camera) {
    const double n = 0.5, f = 100;
    double rows[4][4];
    for (int j = 0; j < 4; ++j) {
      const double r0 = camera.matrix(0, j), r1 = camera.matrix(1, j), r2 = camera.matrix(2, j);
      rows[0][j] = 4.0 / kW * (camera.principal[0] * r2 + r0) - r2;
      rows[1][j] = r2 - 4.0 / kH * (camera.principal[1] * r2 + r1);
      rows[2][j] = (f + n) / (f - n) * r2 + (j == 3 ? -2 * f * n / (f - n) : 0);
      rows[3][j] = r2;
    }
    double column_major[16];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) column_major[j * 4 + i] = rows[i][j];
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(column_major);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  void Draw(bool textured) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const GLenum modes[3] = {GL_TRIANGLES, GL_LINES, GL_POINTS};
    for (int i = 0; i < 3; ++i) {
      const bool with_texture = textured && i == 0;
      glBindBuffer(GL_ARRAY_BUFFER, buffers[with_texture ? 3 : i]);
      glVertexPointer(3, GL_FLOAT, sizeof(Vertex), nullptr);
      glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex),
                     reinterpret_cast<const void*>(offsetof(Vertex, rgba)));
      if (with_texture) {
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex),
                          reinterpret_cast<const void*>(offsetof(Vertex, s)));
      }
      glDrawArrays(modes[i], 0, counts[i]);
      if (with_texture) {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisable(GL_TEXTURE_2D);
      }
    }
    glFinish();
  }

  // 2 x 2 box filter of the big buffer into the output, rows shared out on the worker pool.
  static void DownsampleRows(void* context, void* job) {
    auto* self = static_cast<Llvmpipe*>(context);
    const long jobs =
        js::GlobalTaskServer.GetNumThreads() > 0 ? js::GlobalTaskServer.GetNumThreads() : 1;
    const long j = long(reinterpret_cast<intptr_t>(job));
    for (unsigned y = unsigned(j * kHeight / jobs); y < (j + 1) * kHeight / jobs; ++y) {
      const unsigned* a = &self->big[size_t(2 * y) * kW];
      const unsigned* b = a + kW;
      unsigned* o = &self->out[size_t(y) * kWidth];
      for (unsigned x = 0; x < kWidth; ++x) {
        unsigned v = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          const unsigned sum = ((a[2 * x] >> shift) & 255) + ((a[2 * x + 1] >> shift) & 255) +
                               ((b[2 * x] >> shift) & 255) + ((b[2 * x + 1] >> shift) & 255);
          v |= (sum >> 2) << shift;
        }
        o[x] = v;
      }
    }
  }
  void Downsample() {
    const long jobs =
        js::GlobalTaskServer.GetNumThreads() > 0 ? js::GlobalTaskServer.GetNumThreads() : 1;
    js::GlobalTaskServer.DoJobs(this, nullptr, 1, jobs, &DownsampleRows, true);
  }
};

Llvmpipe* TheLlvmpipe() {
  static Llvmpipe* gl = [] {
    auto* p = new Llvmpipe;
    if (!p->Init()) {
      delete p;
      return static_cast<Llvmpipe*>(nullptr);
    }
    return p;
  }();
  return gl;
}

void RunLlvmpipe(benchmark::State& state, bool textured) {
  Llvmpipe* gl = TheLlvmpipe();
  if (gl == nullptr) {
    state.SkipWithError("no OSMesa context");
    return;
  }
  const long threads = state.range(0);
  js::SetupTaskServer(js::GlobalTaskServer, threads, threads);
  for (auto _ : state) {
    gl->Draw(textured);
    gl->Downsample();
    benchmark::DoNotOptimize(gl->out.data());
  }
  js::CleanupGlobalTaskServer();
}

void BM_Frame_Llvmpipe(benchmark::State& state) { RunLlvmpipe(state, false); }
void BM_Textured_Llvmpipe(benchmark::State& state) { RunLlvmpipe(state, true); }

// How closely the two sides draw the same picture: the share of output pixels whose channels all
// lie within 16 units of ours. The rules differ at the edges (coverage, the octagon against a
// square point, line ends), so the figure only shows that the geometry, colours and depth order
// agree.
void PrintAgreement(long threads, bool textured) {
  Llvmpipe* gl = TheLlvmpipe();
  if (gl == nullptr) return;
  js::SetupTaskServer(js::GlobalTaskServer, threads, threads);
  const auto root = Tree(textured);
  const Picture ours = render_frame(*root, BenchScene::Camera(kWidth, kHeight), kWidth, kHeight,
                                    kFSAA, BenchScene::kBackground);
  gl->Draw(textured);
  gl->Downsample();
  js::CleanupGlobalTaskServer();
  size_t close = 0;
  for (size_t i = 0; i < ours.pixels.size(); ++i) {
    bool near = true;
    for (int shift = 0; shift < 24; shift += 8) {
      const int a = (ours.pixels[i] >> shift) & 255, b = (gl->out[i] >> shift) & 255;
      near &= a - b <= 16 && b - a <= 16;
    }
    close += near;
  }
  std::printf("%s: pixels within 16 units of each other: %.1f %%\n", textured ? "Textured" : "Flat",
              100.0 * double(close) / double(ours.pixels.size()));
}

// Runs this program once for each thread count, with --threads=N and the other arguments.
int RunPerThreadCount(int argc, char** argv) {
  int status = 0;
  for (const char* n : {"1", "4"}) {
    std::vector<std::string> args = {argv[0], std::string("--threads=") + n};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, raw.data(), environ) != 0) return 1;
    int child = 0;
    if (waitpid(pid, &child, 0) < 0 || !WIFEXITED(child) || WEXITSTATUS(child) != 0) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  long threads = 0;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--threads=", 10) == 0)
      threads = std::atol(argv[i] + 10);
    else
      rest.push_back(argv[i]);
  }
  if (threads <= 0) return RunPerThreadCount(argc, argv);

  // Before any GL call: llvmpipe reads its thread count once.
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  std::printf("== %ld thread%s\n", threads, threads == 1 ? "" : "s");
  PrintAgreement(threads, false);
  PrintAgreement(threads, true);
  const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
      {"BM_Frame_Ours", BM_Frame_Ours},
      {"BM_Frame_Llvmpipe", BM_Frame_Llvmpipe},
      {"BM_Textured_Ours", BM_Textured_Ours},
      {"BM_Textured_Llvmpipe", BM_Textured_Llvmpipe}};
  for (const auto& [name, function] : benchmarks)
    benchmark::RegisterBenchmark(name, function)
        ->Arg(threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  int n = int(rest.size());
  return run_benchmarks_with_ratios(n, rest.data());
}
