/*
 * Checks how build_app_config() puts the launcher's settings together from fixed values and a few
 * environment variables. The tests pass a lookup function over a map, so the real environment
 * plays no part. Base addresses go through normalize_base_url() first, and the socket address,
 * update endpoint and policy text are built from the cleaned result. A bad address fails the whole
 * build with an error that names its variable.
 */
#include <gtest/gtest.h>

#include <map>

#include "state/config.hpp"

using namespace vyr::app;

namespace {
// The lambda holds its own copy of the map, so it stays usable after env() returns. A missing name
// gives nullopt, while a variable set to "" gives an empty string, which lets the tests tell the
// two cases apart.
EnvLookup env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(AppConfig, IdentityAndWindows) {
  auto c = *build_app_config(env({}));
  EXPECT_EQ(c.product_name, "VyR Launcher");
  EXPECT_EQ(c.version, "0.2.71");
  EXPECT_EQ(c.identifier, "com.brimvale.vyr-launcher");
  // Stops the test here on a wrong count, since the code below indexes both windows. Their order
  // is fixed too: main first, then splashscreen.
  ASSERT_EQ(c.windows.size(), 2u);

  const auto& m = c.windows[0];
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.page, "/index.html");
  EXPECT_EQ(m.title, "VyR Launcher - Brimvale");
  EXPECT_EQ(m.width, 1200);
  EXPECT_EQ(m.height, 800);
  EXPECT_EQ(m.min_size, (std::pair{800.0, 600.0}));
  EXPECT_FALSE(m.max_size);
  EXPECT_TRUE(m.center);
  // The main window starts hidden, while the splash window starts visible and on top.
  EXPECT_FALSE(m.visible);
  EXPECT_FALSE(m.decorations);
  EXPECT_FALSE(m.transparent);
  EXPECT_TRUE(m.resizable);
  EXPECT_FALSE(m.always_on_top);
  EXPECT_FALSE(m.skip_taskbar);

  const auto& s = c.windows[1];
  EXPECT_EQ(s.label, "splashscreen");
  EXPECT_EQ(s.page, "/splashscreen.html");
  EXPECT_FALSE(s.title);
  EXPECT_EQ(s.width, 450);
  EXPECT_EQ(s.height, 320);
  EXPECT_FALSE(s.min_size);
  EXPECT_TRUE(s.center);
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.decorations);
  EXPECT_TRUE(s.transparent);
  EXPECT_FALSE(s.resizable);
  EXPECT_TRUE(s.always_on_top);
  EXPECT_TRUE(s.skip_taskbar);

  for (const auto& w : c.windows) {
    SCOPED_TRACE(w.label);
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.focus && w.shadow && w.drag_drop);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.content_protected || w.always_on_bottom ||
                 w.visible_on_all_workspaces);
  }
  // window() returns a pointer into c.windows, not a copy, so the result is valid only as long as
  // that vector is unchanged. An unknown label gives null.
  EXPECT_EQ(c.window("splashscreen"), &c.windows[1]);
  EXPECT_EQ(c.window("other"), nullptr);
}

TEST(AppConfig, SecurityPolicyDirectivesInOrder) {
  auto c = *build_app_config(env({}));
  // The text is compared whole, so the order of directives, the order of sources within each, and
  // the lack of a final semicolon all count.
  EXPECT_EQ(c.csp_text(),
            "default-src 'self'; "
            "connect-src 'self' wss://api.brimvale.com:8080/ws vyr://localhost wss://127.0.0.1:8080 "
            "https://127.0.0.1:8080; "
            "script-src 'self' 'unsafe-inline'; "
            "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
            "font-src 'self' https://fonts.gstatic.com");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_EQ(c.updater.endpoints[0], "https://cdn.brimvale.com/latest.json");
  EXPECT_EQ(c.updater.public_key.size(), 152u);
  EXPECT_EQ(c.dev_url, "http://localhost:1420/");
  EXPECT_EQ(c.frontend_dist, "../dist");
}

TEST(AppConfig, EnvironmentOverridesTheBaseAddresses) {
  auto c = *build_app_config(
      env({{"VYR_BACKEND_URL", "http://127.0.0.1:18443//"}, {"VYR_CDN_URL", "https://cdn.test:4443"}}));
  EXPECT_EQ(c.backend_base_url, "http://127.0.0.1:18443");
  EXPECT_EQ(c.backend_ws_url, "ws://127.0.0.1:18443/ws");
  EXPECT_EQ(c.cdn_base_url, "https://cdn.test:4443");
  EXPECT_EQ(c.updater.endpoints[0], "https://cdn.test:4443/latest.json");
  // The space at the end of the search text makes sure the address stands as a whole source and is
  // not the start of a longer one.
  EXPECT_NE(c.csp_text().find("connect-src 'self' ws://127.0.0.1:18443/ws "), std::string::npos);
  // An empty variable means "not set".
  EXPECT_EQ(build_app_config(env({{"VYR_CDN_URL", ""}}))->cdn_base_url, kDefaultCdnUrl);
}

TEST(AppConfig, CaFileComesFromTheEnvironment) {
  EXPECT_EQ(build_app_config(env({}))->ca_file, "");
  EXPECT_EQ(build_app_config(env({{"VYR_CA_FILE", "/tmp/test-ca.pem"}}))->ca_file, "/tmp/test-ca.pem");
}

TEST(AppConfig, BaseAddressRules) {
  struct Case {
    const char* url;
    const char* want;  // nullptr: refused
  };
  // Any valid host may use https, but plain http is accepted only for loopback, compared as a
  // whole host, so "127.0.0.1.evil.test" fails. The scheme is lowercased while the host keeps its
  // case. A path may stay, minus trailing slashes; user names, queries and fragments are refused.
  // A percent sign needs two hex digits, so "%20" passes and "%2" does not. A port, if there is a
  // colon, must be a number from 1 to 65535.
  const Case cases[] = {
      {"https://api.example.test", "https://api.example.test"},
      {"https://api.example.test:8080/", "https://api.example.test:8080"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1.evil.test", nullptr},
      {"http://api.example.test", nullptr},
      {"ftp://x", nullptr},
      {"api.example.test", nullptr},
      {"https://", nullptr},
      {"https://host/path", "https://host/path"},
      {"https://cdn.example.test:4443/torvanis/builds/", "https://cdn.example.test:4443/torvanis/builds"},
      {"HTTPS://Host.Example.test", "https://Host.Example.test"},
      {"https://host/a%20b", "https://host/a%20b"},
      {"https://user@host", nullptr},
      {"https://host?q", nullptr},
      {"https://host#f", nullptr},
      // Nothing that could end a policy source or start a new directive.
      {"https://a.test;script-src *", nullptr},
      {"https://a.test/x;script-src", nullptr},
      {"https://a.test/x,y", nullptr},
      {"https://a.test/'unsafe-eval'", nullptr},
      {"https://a.test/\"x", nullptr},
      {"https://a.test/a b", nullptr},
      {"https://a.test/a\tb", nullptr},
      {"https://a.test/a\x01b", nullptr},
      {"https://a.test\r\nX: y", nullptr},
      {"https://a.test/%zz", nullptr},
      {"https://a.test/%2", nullptr},
      {"https://a.test/../x", nullptr},
      {"https://a.test/\xc3\xa9", nullptr},
      {"https://a.test/a\\b", nullptr},
      // Host and port.
      {"https://a_b.test", nullptr},
      {"https://-a.test", nullptr},
      {"https://a..test", nullptr},
      {"https://a.test:", nullptr},
      {"https://a.test:http", nullptr},
      {"https://a.test:0", nullptr},
      {"https://a.test:65535", "https://a.test:65535"},
      {"https://a.test:65536", nullptr},
      {"https://a.test:8080:9", nullptr},
      {"https://[::1", nullptr},
      {"https://[::1]x", nullptr},
      {"https://[fe80::1%25eth0]", nullptr},
      {"https://[::1]:", nullptr},
  };
  for (const auto& c : cases) {
    // Names the address in any failure below, since the rows share the same checks.
    SCOPED_TRACE(c.url);
    auto r = normalize_base_url("VYR_CDN_URL", c.url);
    if (c.want) {
      // Must stop on failure, because the next line reads the value, which a refused address does
      // not have.
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_FALSE(r.ok());
    }
  }
  // One refused address fails the whole build; the default is not used in its place.
  EXPECT_FALSE(build_app_config(env({{"VYR_CDN_URL", "http://cdn.example.test"}})).ok());
}

TEST(AppConfig, ABadBaseAddressNamesItsVariable) {
  for (const char* var : {"VYR_BACKEND_URL", "VYR_CDN_URL"}) {
    auto r = build_app_config(env({{var, "https://a.test;\nscript-src *"}}));
    ASSERT_FALSE(r.ok()) << var;
    EXPECT_EQ(r.error(), std::string(var) +
                             " is not a usable base address (the host is not a valid name or address): "
                             "https://a.test;\\x0ascript-src *");
  }
}
