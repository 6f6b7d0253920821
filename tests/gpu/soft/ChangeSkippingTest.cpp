#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <random>
#include <vector>

#include "gpu/soft/api/SoftDevice.h"
#include "gpu/soft/api/SoftResources.h"
#include "gpu/soft/exec/DirtyCells.h"
#include "tests/gpu/GpuHarness.h"

namespace {

constexpr std::size_t W = 300, H = 150;  // four tiles, two of them partial
constexpr std::size_t kDownH = 41;

// Glyph quads blended into a target over a clear, then the target copied into one a quarter its
// size, drawn the same way on a device that keeps unchanged cells and on one that redraws every
// pass whole.
struct Scene {
  TestGpu gpu;
  std::shared_ptr<gpu::Texture> target, atlas, down;
  std::shared_ptr<gpu::RenderPipelineState> blended, opaque, copy;
  std::shared_ptr<gpu::SamplerState> linear, nearest;
  std::vector<Vtx> vertices;
  gpu::ClearColor clear{0.0, 0.0, 0.0, 1.0};
  bool useOpaque = false, useNearest = false;
  std::size_t h, downH;
  bool copyApart = false;  // the copy in a command buffer of its own

  explicit Scene(bool skipping, std::size_t height = H, std::size_t downHeight = kDownH)
      : gpu(device(skipping)), h(height), downH(downHeight) {
    std::mt19937 rng(5);
    Bytes texels(64 * 64 * 4);
    for (auto& t : texels) t = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
    atlas = gpu.texture(64, 64, texels, gpu::PixelFormat::RGBA8Unorm);
    target = gpu.texture(W, h);
    blended = gpu.pipeline("v_main", "f_main", kSourceOver);
    opaque = gpu.pipeline("v_main", "f_main");
    copy = gpu.pipeline("v_post", "f_copy");
    // A height that is no whole fraction of the target's: some rows read texel rows of two cells.
    down = gpu.texture(W / 4, downH);
    linear = gpu.sampler();
    nearest = gpu.sampler(gpu::SamplerMinMagFilter::Nearest);
    for (int q = 0; q < 24; ++q) {
      const float x = static_cast<float>(q % 6) * 50.0f + 3.0f, y = static_cast<float>(q / 6) * 37.0f + 2.0f;
      const float u = static_cast<float>(q % 4) * 0.25f, v = static_cast<float>(q % 3) * 0.3f;
      add(x, y, x + 33.0f, y + 29.0f, u, v, {0.2f + 0.03f * static_cast<float>(q), 0.9f, 0.4f, 1.0f});
    }
    // Two overlapping quads across the tiles' corner, where their order shows (24 and 25).
    add(240.0f, 110.0f, 280.0f, 145.0f, 0.0f, 0.0f, {1.0f, 0.0f, 0.0f, 1.0f});
    add(250.0f, 118.0f, 290.0f, 149.0f, 0.5f, 0.5f, {0.0f, 0.0f, 1.0f, 1.0f});
    // One whose top is a cell's first row (64), which the copy's row 17 reads beside row 63.
    add(180.0f, 64.0f, 213.0f, 93.0f, 0.25f, 0.0f, {0.9f, 0.8f, 0.1f, 1.0f});
  }
  static std::shared_ptr<gpu::soft::SoftDevice> device(bool skipping) {
    auto d = std::make_shared<gpu::soft::SoftDevice>(2);
    d->useChangeSkipping(skipping);
    return d;
  }
  void add(float l, float t, float r, float b, float u, float v, std::array<float, 4> color) {
    const auto q = quad(W, static_cast<float>(h), l, t, r, b, u, v, u + 0.25f, v + 0.3f, color);
    vertices.insert(vertices.end(), q.begin(), q.end());
  }
  void fadeQuad(std::size_t q, float alpha) {
    for (std::size_t i = 6 * q; i < 6 * q + 6; ++i) vertices[i].color[3] = alpha;
  }
  void moveQuad(std::size_t q, float dx) {
    for (std::size_t i = 6 * q; i < 6 * q + 6; ++i) vertices[i].pos[0] += dx / W * 2.0f;
  }
  // The target's bytes; the copy's in `copied`.
  Bytes draw() {
    auto cb = gpu.queue->commandBuffer();
    auto e = cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Clear, clear));
    e->setRenderPipelineState(useOpaque ? opaque : blended);
    e->setVertexBuffer(gpu.vertices(vertices), 0, 0);
    e->setFragmentTexture(atlas, 0);
    e->setFragmentSamplerState(useNearest ? nearest : linear, 0);
    e->drawPrimitives(gpu::PrimitiveType::Triangle, 0, vertices.size());
    e->endEncoding();
    if (copyApart) {
      cb->commit();
      cb = gpu.queue->commandBuffer();
    }
    auto c = cb->renderCommandEncoder(TestGpu::pass(down, gpu::LoadAction::DontCare));
    c->setRenderPipelineState(copy);
    c->setFragmentTexture(target, 0);
    c->setFragmentSamplerState(linear, 0);
    c->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    c->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    copied = TestGpu::read(*down);
    return TestGpu::read(*target);
  }
  Bytes copied;
  // Every byte of the target changed behind the device's back (no version counted), so what a
  // pass keeps shows.
  void scribble(const std::shared_ptr<gpu::Texture>& texture) {
    const gpu::soft::Image image = std::dynamic_pointer_cast<gpu::soft::SoftTexture>(texture)->image();
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < 4 * image.width; ++x) image.row(y)[x] ^= 0x5A;
  }
};

struct Change {
  const char* name;
  std::function<void(Scene&)> change;
};
// What may come between two passes.
std::vector<Change> changes() {
  return {
      {"nothing", [](Scene&) {}},
      {"a quad moves", [](Scene& s) { s.moveQuad(7, 9.0f); }},
      {"a quad changes colour", [](Scene& s) { s.vertices[6 * 3 + 2].color[0] = 0.5f; }},
      {"a quad fades", [](Scene& s) { s.fadeQuad(3, 0.35f); }},
      {"a quad from a cell's first row fades", [](Scene& s) { s.fadeQuad(26, 0.5f); }},
      {"overlapping quads change order",
       [](Scene& s) {
         std::swap_ranges(s.vertices.begin() + 6 * 24, s.vertices.begin() + 6 * 25, s.vertices.begin() + 6 * 25);
       }},
      // The last pair is then one triangle whose vertices are the first half of the last quad's.
      {"the last triangle dropped", [](Scene& s) { s.vertices.resize(s.vertices.size() - 3); }},
      {"a quad dropped from the middle",
       [](Scene& s) { s.vertices.erase(s.vertices.begin() + 6 * 5, s.vertices.begin() + 6 * 6); }},
      // Two pairs with the same bytes find the same pair of the last pass.
      {"a quad drawn twice",
       [](Scene& s) { s.vertices.insert(s.vertices.end(), s.vertices.begin() + 6 * 3, s.vertices.begin() + 6 * 4); }},
      {"atlas replaced",
       [](Scene& s) {
         Bytes texels(64 * 64 * 4, 200);
         s.atlas->replaceRegion(gpu::Region::make2D(0, 0, 64, 64), 0, texels.data(), 64 * 4);
       }},
      {"target uploaded to",
       [](Scene& s) {
         Bytes texels(W * s.h * 4, 77);
         s.target->replaceRegion(gpu::Region::make2D(0, 0, W, s.h), 0, texels.data(), W * 4);
       }},
      {"target drawn by another pass",
       [](Scene& s) {
         auto cb = s.gpu.queue->commandBuffer();
         cb->renderCommandEncoder(TestGpu::pass(s.target, gpu::LoadAction::Clear, {1.0, 0.0, 0.0, 1.0}))->endEncoding();
         cb->commit();
         cb->waitUntilCompleted();
       }},
      {"target written by the blur",
       [](Scene& s) {
         auto source = s.gpu.texture(W, s.h, Bytes(W * s.h * 4, 90));
         auto cb = s.gpu.queue->commandBuffer();
         s.gpu.device->newGaussianBlur(2.0f)->encode(*cb, source, s.target);
         cb->commit();
         cb->waitUntilCompleted();
       }},
      {"clear colour",
       [](Scene& s) {
         s.clear = {0.0, 0.2, 0.0, 1.0};
       }},
      {"new target of the same size", [](Scene& s) { s.target = s.gpu.texture(W, s.h, Bytes(W * s.h * 4, 33)); }},
      {"target resized",
       [](Scene& s) { s.target = s.gpu.texture(W - 20, s.h + 8, Bytes((W - 20) * (s.h + 8) * 4, 33)); }},
      {"blending off", [](Scene& s) { s.useOpaque = true; }},
      {"sampler", [](Scene& s) { s.useNearest = true; }},
      {"copy's target uploaded to",
       [](Scene& s) {
         Bytes texels(W / 4 * s.downH * 4, 51);
         s.down->replaceRegion(gpu::Region::make2D(0, 0, W / 4, s.downH), 0, texels.data(), W / 4 * 4);
       }},
  };
}

// Whatever comes between two passes, the second gives the bytes of a pass drawn whole.
TEST(ChangeSkipping, ChangesBetweenPassesAreRedrawn) {
  const std::vector<Change> cases = changes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene kept(true), whole(false);
    ASSERT_EQ(kept.draw(), whole.draw());
    c.change(kept);
    c.change(whole);
    const Bytes expected = whole.draw();
    EXPECT_TRUE(kept.draw() == expected);
    EXPECT_TRUE(kept.copied == whole.copied) << "the copy";
    EXPECT_TRUE(kept.draw() == expected) << "a third pass";
    EXPECT_TRUE(kept.copied == whole.copied) << "the copy of a third pass";
  }
}

// A glyph drawn again draws from the coverage map of its former self only while that map's storage
// holds nothing else. Here the first target's maps go free while a second target is drawn (a
// pass in between that does not use them); back on the first, a new glyph drawn before the others
// takes the storage of one of them (the share kept for maps not in use is full), and that one's
// glyph, recoloured, must be drawn from a map of its own.
TEST(ChangeSkipping, AGlyphDrawsFromItsFormerMapOnlyWhileNoOtherGlyphTookItsStorage) {
  constexpr std::size_t TW = 64, TH = 32;  // room kept for free maps: two values a pixel, 4096
  auto draw = [](bool skipping) {
    TestGpu gpu(Scene::device(skipping));
    std::mt19937 rng(9);
    Bytes texels(64 * 64 * 4);
    for (auto& t : texels) t = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
    auto atlas = gpu.texture(64, 64, texels, gpu::PixelFormat::RGBA8Unorm);
    auto first = gpu.texture(TW, TH), second = gpu.texture(TW, TH);
    auto blended = gpu.pipeline("v_main", "f_main", kSourceOver);
    auto linear = gpu.sampler();
    auto pass = [&](const std::shared_ptr<gpu::Texture>& target, const std::vector<Vtx>& vertices) {
      auto cb = gpu.queue->commandBuffer();
      auto e = cb->renderCommandEncoder(TestGpu::pass(target, gpu::LoadAction::Clear));
      e->setRenderPipelineState(blended);
      e->setVertexBuffer(gpu.vertices(vertices), 0, 0);
      e->setFragmentTexture(atlas, 0);
      e->setFragmentSamplerState(linear, 0);
      e->drawPrimitives(gpu::PrimitiveType::Triangle, 0, vertices.size());
      e->endEncoding();
      cb->commit();
      cb->waitUntilCompleted();
    };
    // Eight glyphs of 16 x 16 pixels, a map of 512 values each: 4096 once they are all free.
    auto glyph = [&](int k, float red) {
      const float x = static_cast<float>(k % 4) * 16.0f, y = static_cast<float>(k / 4) * 16.0f;
      const float u = static_cast<float>(k) * 0.1f, v = static_cast<float>(k % 3) * 0.2f;
      return quad(TW, TH, x, y, x + 16.0f, y + 16.0f, u, v, u + 0.25f, v + 0.25f, {red, 0.8f, 0.3f, 1.0f});
    };
    std::vector<Vtx> glyphs;
    for (int k = 0; k < 8; ++k) {
      const auto q = glyph(k, 0.2f);
      glyphs.insert(glyphs.end(), q.begin(), q.end());
    }
    pass(first, glyphs);
    pass(second, quad(TW, TH, 5.0f, 3.0f, 21.0f, 19.0f, 0.7f, 0.1f, 0.95f, 0.35f, {0.5f, 0.8f, 0.3f, 1.0f}));
    for (Vtx& v : glyphs) v.color[0] = 0.9f;  // every glyph recoloured, so each is drawn again
    const auto newcomer = quad(TW, TH, 20.0f, 6.0f, 36.0f, 22.0f, 0.6f, 0.5f, 0.85f, 0.75f, {0.1f, 0.2f, 1.0f, 1.0f});
    glyphs.insert(glyphs.begin(), newcomer.begin(), newcomer.end());
    pass(first, glyphs);
    return TestGpu::read(*first);
  };
  EXPECT_TRUE(draw(true) == draw(false));
}

// A copy to a quarter of the size that follows the pass drawing its source, in the same command
// buffer, is made tile by tile with that pass: it gives the bytes of the copy run as a pass of its
// own (here in a command buffer of its own), whatever comes between, with and without kept cells,
// and also where a change makes the sizes no longer four to one.
TEST(ChangeSkipping, ACopyMadeWithThePassDrawingItsSourceHasTheBytesOfItsOwnPass) {
  constexpr std::size_t kHeight = 148;  // a multiple of four, so the copy's pixels each read one tile
  std::vector<Change> cases = changes();
  // Then the glyphs read what the copy writes (every pass anew): the copy must wait for the pass.
  cases.push_back({"the copy's target is the glyphs' atlas", [](Scene& s) { s.atlas = s.down; }});
  for (const bool skipping : {true, false})
    for (const Change& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (skipping ? "" : ", every pass whole"));
      Scene with(skipping, kHeight, kHeight / 4), apart(skipping, kHeight, kHeight / 4);
      apart.copyApart = true;
      ASSERT_EQ(with.draw(), apart.draw());
      ASSERT_TRUE(with.copied == apart.copied);
      c.change(with);
      c.change(apart);
      for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2) with.moveQuad(9, 17.0f), apart.moveQuad(9, 17.0f);
        EXPECT_TRUE(with.draw() == apart.draw()) << "pass " << pass;
        EXPECT_TRUE(with.copied == apart.copied) << "the copy, pass " << pass;
      }
    }
}

// A glyph left alone for some passes is drawn from what was kept of it when it changes again:
// fading, in a new colour, or as another glyph at the same place.
TEST(ChangeSkipping, GlyphsUntouchedForPassesAreRedrawnRightWhenTheyChange) {
  Scene kept(true), whole(false);
  for (auto step : std::initializer_list<std::function<void(Scene&)>>{
           [](Scene&) {}, [](Scene& s) { s.fadeQuad(9, 0.5f); },  // quad 2 is not drawn here
           [](Scene& s) { s.moveQuad(9, 4.0f); },                 // nor here
           [](Scene& s) { s.fadeQuad(2, 0.25f); },                // and now fades
           [](Scene& s) { s.vertices[6 * 2].color[1] = 0.1f, s.vertices[6 * 2 + 5].color[1] = 0.1f; },
           [](Scene& s) { s.fadeQuad(2, 1.0f); },
           [](Scene& s) {  // another glyph in quad 2's place
             for (std::size_t i = 12; i < 18; ++i) s.vertices[i].uv[0] += 0.25f;
           }}) {
    step(kept);
    step(whole);
    ASSERT_TRUE(kept.draw() == whole.draw());
    ASSERT_TRUE(kept.copied == whole.copied);
  }
}

// Glyphs that take one of eight shapes in turn: each shape's map leaves the screen and comes back
// eight passes later, into a store whose slots other shapes' maps have taken in between; the
// bytes stay those of passes drawn whole.
TEST(ChangeSkipping, GlyphsThatLeaveAndComeBackAreDrawnFromRightMaps) {
  Scene kept(true), whole(false);
  const std::vector<Vtx> start = kept.vertices;
  for (int pass = 0; pass < 24; ++pass) {
    for (Scene* s : {&kept, &whole})
      for (std::size_t i = 0; i < s->vertices.size(); ++i)
        s->vertices[i].uv[0] = start[i].uv[0] + 0.03125f * static_cast<float>((pass + static_cast<int>(i / 6)) % 8);
    ASSERT_TRUE(kept.draw() == whole.draw()) << "pass " << pass;
  }
}

// A glyph gone from the screen for some passes comes back drawn from the map kept of it, not
// made anew: with the atlas scribbled behind the device's back meanwhile, it still shows the atlas
// as it was.
TEST(ChangeSkipping, GlyphsThatComeBackAreDrawnFromTheMapsKeptOfThem) {
  Scene kept(true), whole(false);
  ASSERT_TRUE(kept.draw() == whole.draw());
  auto shape = [](Scene& s, float du) {  // quad 25, the only one of its glyph, as another glyph
    for (std::size_t i = 6 * 25; i < 6 * 26; ++i) s.vertices[i].uv[0] += du;
  };
  for (Scene* s : {&kept, &whole}) shape(*s, 0.25f);
  for (int pass = 0; pass < 5; ++pass) ASSERT_TRUE(kept.draw() == whole.draw()) << "pass " << pass;
  kept.scribble(kept.atlas);
  for (Scene* s : {&kept, &whole}) shape(*s, -0.25f);
  EXPECT_TRUE(kept.draw() == whole.draw()) << "the glyph's map was made again";
}

// Only what a change reaches is redrawn, and only the copy's pixels that read it are copied
// again: far from the moved quad the scribbled bytes stay in both.
TEST(ChangeSkipping, KeepsWhatAChangeDoesNotReach) {
  Scene kept(true), whole(false);
  kept.draw();
  whole.draw();
  kept.scribble(kept.target);
  kept.scribble(kept.down);
  kept.moveQuad(7, 9.0f);  // quad 7 spans x 53..86 (then 62..95), y 39..68
  whole.moveQuad(7, 9.0f);
  const Bytes got = kept.draw(), expected = whole.draw();
  // Pixels of a target `width` x `height` over the W x H one: those whose samples read the moved
  // quad's pixels alone match (the others read kept pixels too, still scribbled), and counts of
  // the far ones and of those kept.
  struct Count {
    std::size_t far = 0, scribbled = 0;
  };
  auto compare = [](const Bytes& a, const Bytes& b, std::size_t width, std::size_t height, Count& count) {
    const double scaleX = double(W) / double(width), scaleY = double(H) / double(height);
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < width; ++x) {
        const std::size_t i = 4 * (y * width + x);
        const bool same =
            std::equal(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(i + 4),
                       b.begin() + static_cast<std::ptrdiff_t>(i));
        const double sx0 = double(x) * scaleX, sx1 = sx0 + scaleX, sy0 = double(y) * scaleY;
        // The texels a linear sample at the pixel's centre reads, the pixel itself at scale 1.
        const double tx = (double(x) + 0.5) * scaleX - 0.5, ty = (double(y) + 0.5) * scaleY - 0.5;
        const double firstX = std::floor(tx), firstY = std::floor(ty);
        const double lastX = tx > firstX ? firstX + 1 : firstX, lastY = ty > firstY ? firstY + 1 : firstY;
        if (firstX >= 53 && lastX < 95 && firstY >= 39 && lastY < 68) {
          ASSERT_TRUE(same) << "what reads the moved quad is redrawn at " << x << ", " << y;
        } else if (sx1 <= 20 || sx0 >= 130 || sy0 >= 100) {
          ++count.far;
          count.scribbled += !same;
        }
      }
  };
  Count scene, copy;
  compare(got, expected, W, H, scene);
  compare(kept.copied, whole.copied, W / 4, kDownH, copy);
  EXPECT_EQ(scene.scribbled, scene.far) << "cells far from the change are kept";
  EXPECT_GT(copy.far, 0u);
  EXPECT_EQ(copy.scribbled, copy.far) << "the copy keeps what reads only kept cells";
  // Nothing changed: the copy keeps all it holds.
  kept.scribble(kept.down);
  const Bytes before = TestGpu::read(*kept.down);
  kept.draw();
  EXPECT_TRUE(kept.copied == before);
}

// The rectangles a tile's dirty pixels are drawn in cover every pixel the changed glyphs draw, no
// pixel twice, and nothing outside the tile: columns of glyph boxes that overlap their
// neighbours (as rain columns give), scattered boxes, boxes beyond the tile's edges, and a glyph
// whose old and new self draw the same pixels.
TEST(ChangeSkipping, DirtyRectanglesCoverEveryDirtyPixelAndNoPixelTwice) {
  std::mt19937 rng(8);
  std::vector<gpu::soft::PixelRect> out, scratch;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // A whole tile, or the partial one at the target's right and bottom edges.
    const int tx = static_cast<int>(rng() % 2) * 256, ty = static_cast<int>(rng() % 2) * 128;
    const gpu::soft::PixelRect whole{tx, ty, tx + (round % 4 == 3 ? 250 - tx / 2 : 256),
                                     ty + (round % 5 == 4 ? 99 : 128)};
    std::vector<gpu::soft::PixelRect> dirty;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < count; ++k) {
      const int kind = (round + k) % 3;
      const int w = 4 + static_cast<int>(rng() % 30), h = 4 + static_cast<int>(rng() % 30);
      // In columns 16 apart and rows 18 apart, shifted a little, or anywhere (some past the edges).
      const int x = kind == 0 ? tx - 8 + 16 * static_cast<int>(rng() % 18) + static_cast<int>(rng() % 5)
                              : tx - 20 + static_cast<int>(rng() % 300);
      const int y = kind == 0 ? ty - 6 + 18 * static_cast<int>(rng() % 8) : ty - 20 + static_cast<int>(rng() % 170);
      dirty.push_back({x, y, x + w, y + h});
      if (kind == 2) dirty.push_back(dirty.back());  // old and new self
    }
    gpu::soft::dirtyRectangles(dirty, whole, out, scratch);
    std::vector<int> drawn(512 * 256, 0);
    for (const auto& r : out) {
      ASSERT_TRUE(!r.empty() && r.x0 >= whole.x0 && r.y0 >= whole.y0 && r.x1 <= whole.x1 && r.y1 <= whole.y1);
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) ++drawn[static_cast<std::size_t>(y * 512 + x)];
    }
    auto isDirty = [&](int x, int y) {
      return std::any_of(dirty.begin(), dirty.end(),
                         [&](const gpu::soft::PixelRect& r) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; });
    };
    for (int y = whole.y0; y < whole.y1; ++y)
      for (int x = whole.x0; x < whole.x1; ++x) {
        const int times = drawn[static_cast<std::size_t>(y * 512 + x)];
        ASSERT_LE(times, 1) << x << ", " << y;
        if (isDirty(x, y)) {
          ASSERT_EQ(times, 1) << x << ", " << y;
        }
      }
  }
  // A glyph's old and new self, and a box inside another, are one rectangle.
  const std::vector<gpu::soft::PixelRect> same{{10, 10, 30, 40}, {10, 10, 30, 40}, {12, 20, 20, 30}};
  gpu::soft::dirtyRectangles(same, {0, 0, 256, 128}, out, scratch);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].x0 == 10 && out[0].y0 == 10 && out[0].x1 == 30 && out[0].y1 == 40);
}

}  // namespace
