/*
 * Exercises the .env parser and file loader through an EnvAccess, a pair of callbacks that asks
 * whether a variable exists and sets one. Most tests back those callbacks with a map and compare
 * the whole map afterwards, so an unexpected extra key fails as surely as a missing one. The file
 * tests build a throwaway folder on disk, and the last test goes through the real process
 * environment.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "app/env/dotenv.hpp"

using namespace vyr::app;
namespace fs = std::filesystem;

namespace {

// An environment in a map, so no test touches the process environment.
struct MapEnv {
  // The lambdas returned by access() capture this, so the MapEnv must outlive the EnvAccess and
  // stay at the same address.
  std::map<std::string, std::string> vars;
  EnvAccess access() {
    return {[this](const std::string& k) { return vars.count(k) > 0; },
            [this](const std::string& k, const std::string& v) { vars.emplace(k, v); }};
  }
};

struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    // Two random draws make a name clash unlikely; create_directories would accept an existing
    // folder without complaint.
    path = fs::temp_directory_path() / ("vyr-env-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  void write(const fs::path& rel, const std::string& text) const {
    fs::create_directories((path / rel).parent_path());
    // Binary mode keeps line endings exactly as given, and the temporary stream closes at the end
    // of the statement, so the text is on disk before a loader opens it.
    std::ofstream(path / rel, std::ios::binary) << text;
  }
};

struct Case {
  const char* name;
  const char* text;
  std::map<std::string, std::string> want;
  // Counted from 1, and nullopt when the whole text was accepted. For "A=1\nB=2\nnot a pair\nC=3"
  // it is 3: A and B stay applied, C is not reached. An unterminated quote reports the line where
  // it opens.
  std::optional<std::size_t> stopped_at;
};

}  // namespace

TEST(DotEnv, ParsesTheLinesItAcceptsAndStopsAtTheFirstItCannot) {
  const Case cases[] = {
      {"plain", "A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}, std::nullopt},
      {"no final newline", "A=1", {{"A", "1"}}, std::nullopt},
      {"crlf lines", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}, std::nullopt},
      {"comments and blank lines", "# c\n\n   \nA=1\n  # indented\nB=2", {{"A", "1"}, {"B", "2"}}, std::nullopt},
      {"export prefix", "export A=1\nexport   B = 2", {{"A", "1"}, {"B", "2"}}, std::nullopt},
      {"a key named export", "export=1", {{"export", "1"}}, std::nullopt},
      {"blanks around =", "A = x y  \n", {{"A", "x y"}}, std::nullopt},
      {"trailing comment", "A=v # note\nB=v#not-a-comment", {{"A", "v"}, {"B", "v#not-a-comment"}}, std::nullopt},
      {"empty value", "A=\nB=''", {{"A", ""}, {"B", ""}}, std::nullopt},
      {"single quotes are literal", "A='x $HOME \\n'", {{"A", "x $HOME \\n"}}, std::nullopt},
      {"double quotes take escapes", R"(A="a\nb\t\"c\" \$d")", {{"A", "a\nb\t\"c\" $d"}}, std::nullopt},
      {"no substitution", "P=pa$$word${X}", {{"P", "pa$$word${X}"}}, std::nullopt},
      {"quoted value over two lines", "A=\"one\ntwo\"\nB=3", {{"A", "one\ntwo"}, {"B", "3"}}, std::nullopt},
      {"third line without =", "A=1\nB=2\nnot a pair\nC=3", {{"A", "1"}, {"B", "2"}}, 3},
      {"bad key", "A=1\n-B=2\nC=3", {{"A", "1"}}, 2},
      {"unterminated quote", "A=1\nB=\"open\nC=3", {{"A", "1"}}, 2},
      {"junk after a quoted value", "A='x' y\nB=2", {}, 1},
      {"dotted key", "app.mode=dev", {{"app.mode", "dev"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh map per case, since a key left from an earlier one would count as already set.
    MapEnv env;
    auto rep = apply_env_text(c.text, env.access());
    EXPECT_EQ(env.vars, c.want);
    EXPECT_EQ(rep.stopped_at_line, c.stopped_at);
  }
}

TEST(DotEnv, VariablesAlreadySetKeepTheirValues) {
  MapEnv env;
  env.vars["DEFAULT_ADMIN_USER"] = "from-env";
  auto rep = apply_env_text("DEFAULT_ADMIN_USER=from-file\nDEFAULT_ADMIN_PASSWORD=pw\n", env.access());
  EXPECT_EQ(env.vars["DEFAULT_ADMIN_USER"], "from-env");
  EXPECT_EQ(env.vars["DEFAULT_ADMIN_PASSWORD"], "pw");
  // The map's emplace never overwrites, so the values alone can't show that the existing key was
  // skipped; these counts do.
  EXPECT_EQ(rep.applied, 1u);
  EXPECT_EQ(rep.kept, 1u);
}

TEST(DotEnv, OnlyTheGivenFolderIsRead) {
  TempDir tmp;
  tmp.write(".env", "PARENT=1\n");
  fs::create_directories(tmp.path / "work");
  MapEnv env;
  auto rep = load_env_file(tmp.path / "work", env.access());
  EXPECT_FALSE(rep.found);  // the parent's file is not looked at
  EXPECT_TRUE(env.vars.empty());

  // The same folder now gets its own file, and PARENT must still be absent from the result.
  tmp.write("work/.env", "CHILD=2\n");
  rep = load_env_file(tmp.path / "work", env.access());
  EXPECT_TRUE(rep.found);
  EXPECT_EQ(env.vars, (std::map<std::string, std::string>{{"CHILD", "2"}}));
}

TEST(DotEnv, MissingOrUnreadableFileIsNoError) {
  TempDir tmp;
  MapEnv env;
  EXPECT_FALSE(load_env_file(tmp.path, env.access()).found);
  // A folder named .env exists as a path but has no text to read, so nothing may be set and no
  // line reported.
  fs::create_directories(tmp.path / ".env");  // a folder, not a file
  auto rep = load_env_file(tmp.path, env.access());
  EXPECT_TRUE(env.vars.empty());
  EXPECT_FALSE(rep.stopped_at_line.has_value());
}

TEST(DotEnv, ProcessEnvironmentAccessKeepsExistingValues) {
  ::setenv("VYR_DOTENV_TEST_KEEP", "outer", 1);
  ::unsetenv("VYR_DOTENV_TEST_NEW");
  // The setup above fixes one variable as set and the other as unset, so the outcome doesn't
  // depend on the shell that runs the test.
  apply_env_text("VYR_DOTENV_TEST_KEEP=inner\nVYR_DOTENV_TEST_NEW=fresh\n", EnvAccess::process());
  EXPECT_STREQ(std::getenv("VYR_DOTENV_TEST_KEEP"), "outer");
  EXPECT_STREQ(std::getenv("VYR_DOTENV_TEST_NEW"), "fresh");
  ::unsetenv("VYR_DOTENV_TEST_KEEP");
  ::unsetenv("VYR_DOTENV_TEST_NEW");
}
