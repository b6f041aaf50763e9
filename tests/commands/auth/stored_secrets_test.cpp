// The saved credentials and the token record files through the dispatcher:
// exact round trips, no clear value on disk, older forms still read, refused
// storage keys, and failed writes that keep the old file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "commands/auth/launcher_fixture.hpp"
#include "json/json.hpp"
#include "platform/secrets/private_files.hpp"
#include "support/flush_fault.hpp"
#include "utils/encoding/encoding.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test_support::AccountsLauncher;
using test_support::read_all;

// A token record is JSON text carried as a string inside JSON arguments, so it must be escaped
// once more. The same form is what a successful load answers, which lets tests compare whole
// replies.
std::string quoted(const std::string& s) { return json::write_compact(json::Value(s)); }

// The default key is also the file name: "auth-token-storage" is kept in auth-token-storage.json.
std::string token_args(const std::string& record, const std::string& key = "auth-token-storage") {
  return "{\"tokenData\":" + quoted(record) + ",\"storageKey\":" + quoted(key) + "}";
}
std::string key_args(const std::string& key) { return "{\"storageKey\":" + quoted(key) + "}"; }

// Puts bytes on disk without going through the commands, to stage files they did not write. The
// parent folders are made first, as a new launcher may not have them yet.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The struct starts zeroed, so a failed stat gives mode 0 and the comparison fails instead of
// reading leftover memory. The mask drops the file type bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Extra key, odd spacing and key order: returned byte for byte.
const std::string kRecord =
    R"({ "user_data":"{\"id\":7,\"username\":\"ann\"}", "token":"tok-SECRET-4711","expires_at":"2030-01-01T00:00:00.000Z",)"
    R"("issued_at":"2029-12-31T00:00:00.000Z","refresh_threshold":null,"extra":[1,2]})";

// Makes one step of a file write fail with "no space" while it is in scope; the other steps get 0
// and go on. The destructor clears the hook completely, so an inner instance would also switch off
// an outer one.
class ScopedWriteFault {
 public:
  explicit ScopedWriteFault(platform::WriteStep step) {
    platform::set_write_fault_hook([step](platform::WriteStep s, const fs::path&) { return s == step ? ENOSPC : 0; });
  }
  ~ScopedWriteFault() { platform::set_write_fault_hook({}); }
};

TEST(TokenRecords, FreshInstallAnswersInOrderAndMakesThePrivateFolder) {
  AccountsLauncher l;
  fs::path folder = l.data / "secure_tokens";
  fs::path file = folder / "auth-token-storage.json";
  // Asking comes first on purpose: this question alone has to create the folder, which is checked
  // right after it.
  auto has = l.call("has_auth_token", key_args("auth-token-storage"));
  EXPECT_TRUE(has.ok);
  EXPECT_EQ(has.text, "false");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  auto load = l.call("load_auth_token", key_args("auth-token-storage"));
  EXPECT_FALSE(load.ok);
  EXPECT_EQ(load.text, "No stored token found");
  auto clear = l.call("clear_auth_token", key_args("auth-token-storage"));
  EXPECT_TRUE(clear.ok);
  EXPECT_EQ(clear.text, "null");
  EXPECT_EQ(l.out, "No token file to clear at: \"" + file.string() + "\"\n");
}

// The disk is searched for three forms: the token in clear, the Base64 of the whole record, and
// the Base64 of the token alone. Merely encoding the record would therefore fail the test.
TEST(TokenRecords, SaveLoadClearRoundTripsExactlyAndNeverStoresTheTokenInClear) {
  AccountsLauncher l;
  fs::path file = l.data / "secure_tokens" / "auth-token-storage.json";
  auto saved = l.call("save_auth_token", token_args(kRecord));
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(l.out, "Token saved securely to: \"" + file.string() + "\"\n");
  EXPECT_EQ(mode_of(file), 0600u);

  std::string disk = read_all(file);
  EXPECT_EQ(disk.find("tok-SECRET-4711"), std::string::npos);
  EXPECT_EQ(disk.find(encoding::base64_encode(kRecord)), std::string::npos);
  EXPECT_EQ(disk.find(encoding::base64_encode("tok-SECRET-4711")), std::string::npos);
  // The file is one Base64 text, nothing around it.
  EXPECT_TRUE(encoding::base64_decode(disk).ok());

  EXPECT_EQ(l.call("has_auth_token", key_args("auth-token-storage")).text, "true");
  auto loaded = l.call("load_auth_token", key_args("auth-token-storage"));
  ASSERT_TRUE(loaded.ok) << loaded.text;
  // The reply is the record as one JSON string, so its odd spacing, key order and extra key have
  // to survive unchanged.
  EXPECT_EQ(loaded.text, quoted(kRecord));
  EXPECT_EQ(l.out, "Token loaded successfully from: \"" + file.string() + "\"\n");

  auto cleared = l.call("clear_auth_token", key_args("auth-token-storage"));
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(l.out, "Token cleared from: \"" + file.string() + "\"\n");
  EXPECT_FALSE(fs::exists(file));
}

TEST(TokenRecords, RecordShapeIsCheckedBeforeAnythingIsWritten) {
  AccountsLauncher l;
  // The rows fix the accepted shape: the token must be present and be text, while the refresh
  // threshold may be absent or text but not a number. A null threshold is covered by the shared
  // record above.
  struct Case {
    std::string record;
    bool ok;
    std::string error_start;
  } cases[] = {
      {R"({"user_data":"u","expires_at":"e","issued_at":"i"})", false,
       "Invalid token data format: missing field `token`"},
      {R"({"token":"t","user_data":"u","expires_at":"e","issued_at":"i"})", true, ""},
      {R"({"token":"t","user_data":"u","expires_at":"e","issued_at":"i","refresh_threshold":"r"})", true, ""},
      {R"({"token":5,"user_data":"u","expires_at":"e","issued_at":"i"})", false,
       "Invalid token data format: invalid type"},
      {R"({"token":"t","user_data":"u","expires_at":"e","issued_at":"i","refresh_threshold":3})", false,
       "Invalid token data format: invalid type"},
      {"not json", false, "Invalid token data format: "},
  };
  for (const auto& c : cases) {
    auto r = l.call("save_auth_token", token_args(c.record, "k"));
    EXPECT_EQ(r.ok, c.ok) << c.record << " -> " << r.text;
    if (!c.ok) {
      EXPECT_EQ(r.text.rfind(c.error_start, 0), 0u) << r.text;
      EXPECT_FALSE(fs::exists(l.data / "secure_tokens" / "k.json")) << c.record;
    } else {
      EXPECT_EQ(l.call("load_auth_token", key_args("k")).text, quoted(c.record));
      // The rows share the key "k", so an accepted record has to be removed again. Otherwise the
      // next refused row would find that file and fail its check that nothing was written.
      l.call("clear_auth_token", key_args("k"));
    }
  }
}

TEST(TokenRecords, OlderAndForeignFilesAreReadOrRefusedAsSuch) {
  AccountsLauncher l;
  fs::path folder = l.data / "secure_tokens";
  // The leading line break and spaces matter: the file must still be recognised as the older clear
  // form, and the reply must keep them.
  const std::string older = "\n  {\"token\":\"t\",\"user_data\":\"u\",\"expires_at\":\"e\",\"issued_at\":\"i\"}";
  write_file(folder / "old.json", older);
  auto r = l.call("load_auth_token", key_args("old"));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, quoted(older));
  EXPECT_EQ(read_all(folder / "old.json"), older);  // reading does not rewrite

  // The rows fail at different stages: "abc" is not a whole Base64 group of four, the third starts
  // like the older form but is cut short, and the last is not UTF-8, which counts as a read error
  // and not as damaged data.
  struct Case {
    std::string name, bytes, error_start;
  } cases[] = {
      // Base64 of a record nobody protected: refused by the protector.
      {"plain64", encoding::base64_encode(R"({"token":"t","user_data":"u","expires_at":"e","issued_at":"i"})"),
       "Corrupted token data: "},
      {"badb64", "abc", "Corrupted token data: "},
      {"oldbroken", "{\"token\":\"t\"", "Corrupted token data: "},
      {"notutf8", std::string("\xff\xfe", 2), "Failed to read token: "},
  };
  for (const auto& c : cases) {
    write_file(folder / (c.name + ".json"), c.bytes);
    auto f = l.call("load_auth_token", key_args(c.name));
    EXPECT_FALSE(f.ok) << c.name;
    EXPECT_EQ(f.text.rfind(c.error_start, 0), 0u) << c.name << ": " << f.text;
  }
}

TEST(TokenRecords, KeysThatCouldLeaveTheFolderAreRefusedAndTouchNothing) {
  AccountsLauncher l;
  // A file beside the data folder that a traversal would reach.
  write_file(l.data / "victim.json", R"({"token":"t","user_data":"u","expires_at":"e","issued_at":"i"})");
  // Covers the empty key, the two dot names, both kinds of slash, a colon and control characters.
  // The key with a zero byte needs its length given, since a plain literal would end at that byte
  // and test just "a".
  const std::string keys[] = {"",          ".",        "..",
                              "../victim", "a/b",      "a\\b",
                              "c:x",       "x\n",      std::string("a\0b", 3),
                              "\x1b[2J",   "tab\tkey", "del\x7f"};
  const std::string commands[] = {"save_auth_token", "load_auth_token", "clear_auth_token", "has_auth_token"};
  for (const auto& key : keys) {
    for (const auto& cmd : commands) {
      auto r = l.call(cmd, cmd == "save_auth_token" ? token_args(kRecord, key) : key_args(key));
      EXPECT_FALSE(r.ok) << cmd << " " << quoted(key);
      EXPECT_EQ(r.text.rfind("Invalid storage key: ", 0), 0u) << r.text;
      // A key such as "x\n" must not bring its raw line break into the error text.
      EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
    }
  }
  EXPECT_TRUE(fs::exists(l.data / "victim.json"));
  EXPECT_FALSE(fs::exists(l.data / "secure_tokens"));  // refused before the folder is touched
  // Dots inside a key are fine.
  EXPECT_TRUE(l.call("save_auth_token", token_args(kRecord, "a..b")).ok);
}

TEST(TokenRecords, AFailedWriteKeepsTheOldFileWhole) {
  AccountsLauncher l;
  fs::path file = l.data / "secure_tokens" / "auth-token-storage.json";
  ASSERT_TRUE(l.call("save_auth_token", token_args(kRecord)).ok);
  const std::string before = read_all(file);
  for (auto step : {platform::WriteStep::create, platform::WriteStep::write, platform::WriteStep::sync,
                    platform::WriteStep::rename}) {
    // Declared inside the loop so that the hook is removed after each step and the load at the end
    // runs without a fault.
    ScopedWriteFault fault(step);
    auto r =
        l.call("save_auth_token", token_args(R"({"token":"new","user_data":"u","expires_at":"e","issued_at":"i"})"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("Failed to save token: No space left on device", 0), 0u) << r.text;
    // The success line must not appear when the save failed.
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(read_all(file), before);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  }
  EXPECT_EQ(l.call("load_auth_token", key_args("auth-token-storage")).text, quoted(kRecord));
}

// The new name lasts only once the folder is flushed: a failed flush of the
// folder fails the save, as a failed write does.
TEST(TokenRecords, AFailedFlushOfTheFolderFailsTheSave) {
  AccountsLauncher l;
  fs::path folder = l.data / "secure_tokens";
  ASSERT_TRUE(l.call("save_auth_token", token_args(kRecord)).ok);
  // The fault matches the folder alone, so the flush of the file itself goes through. The lambda
  // holds the folder by reference, which works because the folder is declared earlier and so
  // destroyed later.
  test_support::ScopedFlushFault fault([&](const fs::path& p) { return p == folder; });
  auto r = l.call("save_auth_token", token_args(R"({"token":"new","user_data":"u","expires_at":"e","issued_at":"i"})"));
  EXPECT_FALSE(r.ok);
  // Just the failure is checked. Which of the two records the file holds afterwards is not
  // asserted, unlike in the test above.
  EXPECT_EQ(r.text.rfind("Failed to save token: Input/output error", 0), 0u) << r.text;
}

TEST(TokenRecords, PlaceholdersAlwaysReject) {
  AccountsLauncher l;
  auto stats = l.call("get_token_storage_stats");
  EXPECT_FALSE(stats.ok);
  EXPECT_EQ(stats.text.rfind("Stats functionality temporarily disabled during ", 0), 0u);
  auto migrate = l.call("migrate_old_credentials");
  EXPECT_FALSE(migrate.ok);
  EXPECT_EQ(migrate.text.rfind("Migration functionality temporarily disabled during ", 0), 0u);
  // These calls must not create the token folder either, although the has_auth_token query does.
  EXPECT_FALSE(fs::exists(l.data / "secure_tokens"));
}

// The key going in is "password", while the loaded result and the file call it
// "encrypted_password".
std::string cred_args(const std::string& user, const std::string& pw) {
  return "{\"username\":" + quoted(user) + ",\"password\":" + quoted(pw) + "}";
}

TEST(SavedCredentials, WithoutAFileLoadRejectsAndClearIsQuiet) {
  AccountsLauncher l;
  auto load = l.call("load_credentials");
  EXPECT_FALSE(load.ok);
  EXPECT_EQ(load.text, "No saved credentials found");
  auto clear = l.call("clear_credentials");
  EXPECT_TRUE(clear.ok);
  EXPECT_EQ(clear.text, "null");
  // Clearing with no file prints nothing here, whereas clearing an absent token prints a line with
  // its path.
  EXPECT_EQ(l.out, "");
}

TEST(SavedCredentials, RoundTripKeepsNameAndPasswordExactlyWithoutClearPasswordOnDisk) {
  AccountsLauncher l;
  fs::path file = l.data / "credentials.json";
  // The first password has non-ASCII letters and quotes to test the escaping. The second is empty
  // and is saved over the first, so an existing file must be replaced as well.
  for (std::string pw : {std::string("hunter2-Pässwörd \"q\""), std::string()}) {
    auto saved = l.call("save_credentials", cred_args("  ann  ", pw));
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(l.out, "Credentials saved to: \"" + file.string() + "\"\n");
    EXPECT_EQ(mode_of(file), 0600u);
    std::string disk = read_all(file);
    // The name is stored in clear with its outer spaces kept; the password field alone is
    // protected.
    EXPECT_EQ(disk.rfind(R"({"username":"  ann  ","encrypted_password":")", 0), 0u) << disk;
    EXPECT_EQ(disk.back(), '}');
    // An empty text is found at position 0 of any string, so these searches would fail for the
    // empty password.
    if (!pw.empty()) {
      EXPECT_EQ(disk.find(pw), std::string::npos);
      EXPECT_EQ(disk.find(encoding::base64_encode(pw)), std::string::npos);
    }
    auto loaded = l.call("load_credentials");
    ASSERT_TRUE(loaded.ok) << loaded.text;
    EXPECT_EQ(loaded.text, json::write_compact(UserCredentials{"  ann  ", pw}));
    EXPECT_EQ(l.out, "");  // the result is never printed
  }
  auto cleared = l.call("clear_credentials");
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(l.out, "Credentials cleared\n");
  EXPECT_FALSE(fs::exists(file));
}

TEST(SavedCredentials, OlderAndDamagedFiles) {
  AccountsLauncher l;
  fs::path file = l.data / "credentials.json";
  // Older files hold the password as plain Base64: "YQ==" reads as "a". "YR==" is refused although
  // it has the right length, because R (010001) leaves a stray 1 in the four unused bits where Q
  // (010000) leaves zeros. Bytes that are not UTF-8 give a different error depending on whether
  // they are in the decoded password or in the file itself.
  struct Case {
    std::string content;
    bool ok;
    std::string expect;  // the result, or the start of the error
  } cases[] = {
      {R"({"username":"bob","encrypted_password":")" + encoding::base64_encode("old-secret") + "\"}", true,
       R"({"username":"bob","encrypted_password":"old-secret"})"},
      {R"({"username":"bob","encrypted_password":""})", true, R"({"username":"bob","encrypted_password":""})"},
      {R"( {"extra":1,"username":"bob","encrypted_password":"YQ=="} )", true,
       R"({"username":"bob","encrypted_password":"a"})"},
      {R"({"username":"bob","encrypted_password":"YQ="})", false, "Failed to decode password: "},
      {R"({"username":"bob","encrypted_password":"YR=="})", false, "Failed to decode password: "},
      {R"({"username":"bob","encrypted_password":")" + encoding::base64_encode("\xff\xfe") + "\"}", false,
       "Failed to convert password to string: "},
      {R"({"username":"bob"})", false, "Failed to parse credentials: missing field `encrypted_password`"},
      {R"({"username":"bob","encrypted_password":"YQ=="}x)", false, "Failed to parse credentials: trailing characters"},
      {"\xff", false, "Failed to read credentials: "},
  };
  for (const auto& c : cases) {
    // Each row overwrites the same file, so no clearing is needed between them.
    write_file(file, c.content);
    auto r = l.call("load_credentials");
    EXPECT_EQ(r.ok, c.ok) << c.content << " -> " << r.text;
    if (c.ok) EXPECT_EQ(r.text, c.expect);
    else EXPECT_EQ(r.text.rfind(c.expect, 0), 0u) << r.text;
  }
}

TEST(SavedCredentials, AFailedWriteKeepsTheOldFileWhole) {
  AccountsLauncher l;
  fs::path file = l.data / "credentials.json";
  ASSERT_TRUE(l.call("save_credentials", cred_args("ann", "first")).ok);
  const std::string before = read_all(file);
  for (auto step : {platform::WriteStep::create, platform::WriteStep::write, platform::WriteStep::sync,
                    platform::WriteStep::rename}) {
    ScopedWriteFault fault(step);
    auto r = l.call("save_credentials", cred_args("ann", "second"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("Failed to save credentials: No space left on device", 0), 0u) << r.text;
    // Compared as raw bytes, so even a rewrite of the same credentials in another form would show.
    EXPECT_EQ(read_all(file), before);
  }
  // With the faults gone, the first password must still load, which shows that the kept file is
  // usable and not merely present.
  EXPECT_EQ(l.call("load_credentials").text, R"({"username":"ann","encrypted_password":"first"})");
}

}  // namespace
}  // namespace vyr
