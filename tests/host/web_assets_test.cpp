/*
 * Checks how the host maps request paths to bundled resources, picks their MIME types and reads
 * its command line. The path and type tests compare plain strings, so no web view is needed. The
 * option tests expect bad input to throw an Error instead of falling back to a default.
 */
#include "host/web_assets.hpp"

#include <gtest/gtest.h>

#include "core/util/error.hpp"
#include "host/command_line.hpp"

namespace quorvane::host {
namespace {

// Empty and "/" both mean the index page. Dot segments, doubled slashes, backslashes, a trailing
// slash or a missing leading slash yield no resource, even where the path would resolve to a real
// one, as "/assets/../index.html" would.
TEST(WebAssets, MapsRequestPathsInsideTheBundleOnly) {
    struct Case {
        const char* path;
        std::optional<std::string> resource;
    } cases[] = {
        {"/", "/app/quorvane/frontend/index.html"},
        {"", "/app/quorvane/frontend/index.html"},
        {"/index.html", "/app/quorvane/frontend/index.html"},
        {"/assets/index-3f2a.js", "/app/quorvane/frontend/assets/index-3f2a.js"},
        {"/assets/../index.html", std::nullopt},
        {"/./index.html", std::nullopt},
        {"//etc/passwd", std::nullopt},
        {"/assets/", std::nullopt},
        {"/a\\b", std::nullopt},
        {"index.html", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resource_path_for(c.path), c.resource) << c.path;
}

TEST(WebAssets, KnowsTheTypesTheFrontEndShips) {
    EXPECT_EQ(mime_type_for("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(mime_type_for("assets/index-1.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(mime_type_for("assets/style.css"), "text/css; charset=utf-8");
    EXPECT_EQ(mime_type_for("assets/inter.woff2"), "font/woff2");
    EXPECT_EQ(mime_type_for("logo.svg"), "image/svg+xml");
    // The only dot is in the directory's name, so the file has no extension and gets the general
    // binary type.
    EXPECT_EQ(mime_type_for("assets.d/README"), "application/octet-stream");
    EXPECT_TRUE(is_route_path("/settings"));
    EXPECT_TRUE(is_route_path("/pull/12"));
    EXPECT_FALSE(is_route_path("/assets/missing.js"));
}

TEST(HostOptions, AcceptsOnlyKnownOptionsAndLoopbackFakes) {
    auto options = parse_host_options(
        {"--automation", "--github-api-base", "http://127.0.0.1:8123", "--background-tick-seconds", "2"});
    EXPECT_TRUE(options.automation);
    EXPECT_EQ(options.service.github_api_base, "http://127.0.0.1:8123");
    EXPECT_EQ(options.tick_period, std::chrono::seconds(2));
    EXPECT_EQ(parse_host_options({}).tick_period, std::chrono::seconds(300));
    // A private network address is still not loopback.
    EXPECT_THROW(parse_host_options({"--github-api-base", "http://10.0.0.1:80"}), Error);
    // An option that needs a value is refused when it comes last.
    EXPECT_THROW(parse_host_options({"--openrouter-base"}), Error);
    EXPECT_THROW(parse_host_options({"--background-tick-seconds", "0"}), Error);
    EXPECT_THROW(parse_host_options({"--background-tick-seconds", "2s"}), Error);
    EXPECT_THROW(parse_host_options({"--verbose"}), Error);
}

}  // namespace
}  // namespace quorvane::host
