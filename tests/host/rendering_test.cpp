#include "host/rendering.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace quorvane::host {
namespace {

TEST(GpuRenderNode, OnlyARenderNodeCounts) {
    testing::TempDir dir;
    EXPECT_FALSE(has_gpu_render_node(dir.path() / "missing"));
    EXPECT_FALSE(has_gpu_render_node(dir.path()));
    // A primary node alone is the display's, not one to render with.
    std::ofstream(dir.path() / "card0").put('\n');
    EXPECT_FALSE(has_gpu_render_node(dir.path()));
    std::ofstream(dir.path() / "renderD128").put('\n');
    EXPECT_TRUE(has_gpu_render_node(dir.path()));
}

}  // namespace
}  // namespace quorvane::host
