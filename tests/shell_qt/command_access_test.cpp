/*
 * Checks the access list that decides which window may invoke which "plugin:group|command" name,
 * together with the glob matching, origin test and name parsing that belong to it.
 * CommandAccess::app() supplies the built-in list, and check() returns the grant records that fit
 * a caller, or nothing when the call is refused. Tests that need a denial or a remote pattern work
 * on a list of their own, so the built-in one stays as it was.
 */
#include "shell_qt/command_access.hpp"

#include <gtest/gtest.h>

namespace {

using vyr::shell::qt::Caller;
using vyr::shell::qt::CommandAccess;

// Uses one label for both window and webview and leaves the url empty, so only the command, the
// label and whether the page is local vary. The matching records are reduced to yes or no.
bool allowed(std::string_view cmd, std::string_view window, bool local = true) {
  return CommandAccess::app().check(cmd, Caller{window, window, local, ""}).has_value();
}

TEST(CommandAccess, ListSizeAndRepeatedGrants) {
  const auto& acl = CommandAccess::app();
  // The core sets (94 commands) and the HTTP facility's fetch.
  EXPECT_EQ(acl.allowed.size(), 95u);
  std::size_t records = 0, doubled = 0;
  for (const auto& [name, recs] : acl.allowed) {
    // An empty record list would still count as an entry in the size check above, so each one is
    // ruled out here.
    ASSERT_FALSE(recs.empty()) << name;
    records += recs.size();
    if (recs.size() == 2) ++doubled;
  }
  EXPECT_EQ(records, 114u);
  // The totals fix the shape of the list: 19 commands have two records, and the other 76 must have
  // exactly one each, since 76 + 2 * 19 = 114.
  EXPECT_EQ(doubled, 19u);
  EXPECT_TRUE(acl.denied.empty());
}

TEST(CommandAccess, WhatEachWindowMayInvoke) {
  struct Case {
    const char* command;
    bool allowed;
  };
  // Names must match whole and in exact case: "Minimize", a trailing space and an empty command
  // part are all refused. Similar names are separate grants, so internal_toggle_maximize is
  // allowed while toggle_maximize is not.
  const Case cases[] = {
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:event|emit", true},
      {"plugin:event|emit_to", true},
      {"plugin:window|is_maximized", true},
      {"plugin:window|minimize", true},
      {"plugin:window|maximize", true},
      {"plugin:window|unmaximize", true},
      {"plugin:window|unminimize", true},
      {"plugin:window|close", true},
      {"plugin:window|hide", true},
      {"plugin:window|show", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|inner_size", true},
      {"plugin:app|version", true},
      {"plugin:path|join", true},
      {"plugin:webview|webview_size", true},
      {"plugin:window|toggle_maximize", false},
      {"plugin:window|set_focus", false},
      {"plugin:window|create", false},
      {"plugin:window|set_always_on_top", false},
      {"plugin:dialog|open", false},
      {"plugin:dialog|message", false},
      {"plugin:dialog|confirm", false},
      {"plugin:store|load", false},
      {"plugin:updater|check", false},
      {"plugin:http|fetch_send", false},
      {"plugin:window|", false},
      {"plugin:window|Minimize", false},
      {"plugin:window|minimize ", false},
      {"launch_game", false},  // own commands are not in this list at all
  };
  for (const auto& c : cases) {
    // Both windows have the same rights for these commands, so each row is checked against both
    // labels.
    EXPECT_EQ(allowed(c.command, "main"), c.allowed) << c.command;
    EXPECT_EQ(allowed(c.command, "splashscreen"), c.allowed) << c.command;
  }
}

// The page's requests go through the HTTP facility from the main window only;
// the facility then limits the addresses.
TEST(CommandAccess, HttpFetchFromTheMainWindowOnly) {
  EXPECT_TRUE(allowed("plugin:http|fetch", "main"));
  EXPECT_FALSE(allowed("plugin:http|fetch", "splashscreen"));
  // The right label is not enough: the same window loses the grant once its page is not local.
  EXPECT_FALSE(allowed("plugin:http|fetch", "main", /*local=*/false));
  // A grant for fetch does not extend to the longer names that begin with it.
  EXPECT_FALSE(allowed("plugin:http|fetch_send", "main"));
  EXPECT_FALSE(allowed("plugin:http|fetch_read_body", "main"));
}

TEST(CommandAccess, OtherWindowsAndForeignPagesGetNothing) {
  // Near misses of the two real labels: other case, a shorter or longer name, a trailing space and
  // no name at all. Labels are compared whole.
  for (const char* label : {"Main", "MAIN", "splash", "splashscreen2", "main ", "", "voice-overlay"})
    EXPECT_FALSE(allowed("plugin:event|listen", label)) << label;
  EXPECT_FALSE(allowed("plugin:event|listen", "main", /*local=*/false));
  EXPECT_FALSE(allowed("plugin:window|close", "splashscreen", /*local=*/false));
}

TEST(CommandAccess, DeniedWinsOverAllowed) {
  // Works on a copy, so the denial added below does not reach the other tests.
  CommandAccess acl = CommandAccess::app();
  // The default record names no window, yet it is enough to block main. It affects this command
  // only, so hide stays allowed.
  acl.denied["plugin:window|close"].push_back({});
  EXPECT_FALSE(acl.check("plugin:window|close", Caller{"main", "main", true, ""}));
  EXPECT_TRUE(acl.check("plugin:window|hide", Caller{"main", "main", true, ""}));
}

TEST(CommandAccess, RemoteRecordsMatchTheirUrlPattern) {
  CommandAccess acl;
  // The fields are local or remote, url pattern, window patterns and webview patterns. This record
  // serves remote pages in window main; the next serves local pages in webviews whose label starts
  // with "side", whatever the window.
  acl.allowed["plugin:app|name"].push_back({false, "https://*.brimvale.test/*", {"main"}, {}});
  acl.allowed["plugin:app|name"].push_back({true, {}, {}, {"side*"}});
  auto c = [](bool local, std::string_view url, std::string_view win, std::string_view wv) {
    return Caller{win, wv, local, url};
  };
  EXPECT_TRUE(acl.check("plugin:app|name", c(false, "https://a.brimvale.test/x", "main", "x")));
  EXPECT_FALSE(acl.check("plugin:app|name", c(false, "https://evil.test/x", "main", "x")));
  // The first record fits the window but wants a remote page; the second wants a local page but
  // not this webview, so neither applies.
  EXPECT_FALSE(acl.check("plugin:app|name", c(true, "", "main", "main")));
  EXPECT_TRUE(acl.check("plugin:app|name", c(true, "", "other", "sidebar")));
  // The labels fit both records, but the page is remote, so only the first is returned.
  EXPECT_EQ(acl.check("plugin:app|name", c(false, "https://a.brimvale.test/", "main", "sidebar"))->size(), 1u);
}

TEST(CommandAccess, RefusalText) {
  EXPECT_EQ(vyr::shell::qt::refusal_text("plugin:http|fetch"), "Command plugin:http|fetch not allowed by ACL");
}

TEST(Glob, Patterns) {
  using vyr::shell::qt::glob_match;
  // A star takes any run, even an empty one: "*o*lay" fits "voice-overlay" with "v" and "ice-over"
  // for the stars. A question mark takes exactly one character, so "m?in" fails on "min". An
  // unclosed bracket, as in "a[b", stands for itself.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"*", "", true},
      {"*", "anything", true},
      {"ma*", "main", true},
      {"*in", "main", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"*o*lay", "voice-overlay", true},
      {"[ms]ain", "sain", true},
      {"[!m]ain", "main", false},
      {"win-[0-9]", "win-7", true},
      {"win-[0-9]", "win-x", false},
      {"a[b", "a[b", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& [p, t, want] : cases) EXPECT_EQ(glob_match(p, t), want) << p << " " << t;
}

TEST(AppOrigin, OnlyTheAssetOrigin) {
  using vyr::shell::qt::is_app_url;
  const std::pair<const char*, bool> cases[] = {
      {"vyr://localhost", true},
      {"vyr://localhost/", true},
      {"vyr://localhost/index.html#/voice-overlay", true},
      {"vyr://localhost?x", true},
      {"vyr://localhost.evil.test/", false},
      {"vyr://localhost:8080/", false},
      {"vyr://localhostx/", false},
      {"vyr://other/", false},
      {"http://localhost/", false},
      {"https://127.0.0.1:8080/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(is_app_url(url), want) << url;
}

TEST(CommandName, GroupOfShellCommands) {
  using vyr::shell::qt::command_group;
  EXPECT_EQ(command_group("plugin:window|close"), "window");
  // Without a bar the group runs to the end of the name; without the "plugin:" prefix it is empty.
  EXPECT_EQ(command_group("plugin:event"), "event");
  EXPECT_EQ(command_group("launch_game"), "");
  EXPECT_TRUE(vyr::shell::qt::is_shell_command("plugin:x|y"));
  // The colon is part of the prefix, so "plugins:" does not count.
  EXPECT_FALSE(vyr::shell::qt::is_shell_command("plugins:x|y"));
}

}  // namespace
