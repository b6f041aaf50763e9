// The administration commands through the real setup step and dispatcher on
// the recording fake shell, with the devserver as backend and CDN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/register_commands.hpp"
#include "state/config.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/setup.hpp"
#include "game_manager/deploy_records.hpp"
#include "game_manager/file_digest.hpp"
#include "json/json.hpp"
#include "shell/testing/fake_shell.hpp"
#include "support/devserver_fixture.hpp"
#include "support/ftp_peer.hpp"
#include "support/temp_dir.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using shell::testing::CallOutcome;
using shell::testing::FakeShell;
using test_support::DevServer;
using test_support::TempDir;

// Each test gets its own server, folder, shell and runtime, and SetUp leaves nobody signed in.
// Administrator rights then take two steps that belong together: sign_in supplies the token that
// is sent, and profile_answers decides what the backend says about it. Commands are run through
// call(), which leaves what they printed in out.
class Admin : public ::testing::Test {
 protected:
  // The order matters. The environment and the data folder must be in place before setup_app runs,
  // and the AppState can be fetched only after setup has put it into the shell.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    ::setenv("VYR_CHANGELOG_URL", srv.https_url().c_str(), 1);
    shell.set_app_data_dir(tmp.path() / "data");
    // The backend and CDN addresses and the CA file reach the configuration through this lookup,
    // not through the process environment. Every other key answers nullopt and so counts as not
    // set.
    auto env = [this](const std::string& k) -> std::optional<std::string> {
      if (k == "VYR_BACKEND_URL" || k == "VYR_CDN_URL") return srv.https_url();
      if (k == "VYR_CA_FILE") return DevServer::ca_file();
      return std::nullopt;
    };
    config = *app::build_app_config(env);
    // What setup prints is captured and dropped, so it does not mix with the output the tests
    // compare.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app::setup_app(shell, runtime, config, app::default_setup_hooks()).ok());
    testing::internal::GetCapturedStdout();
    shell::Builder b;
    b.invoke = dispatcher.handler();
    shell.install(std::move(b));
    state = shell.state().get<app::AppState>();
  }
  // The variable belongs to the whole process and would otherwise still point at this test's
  // server after that server is gone.
  void TearDown() override { ::unsetenv("VYR_CHANGELOG_URL"); }

  // Replaces out on each call, so a test has to look at it before calling again. On success r.text
  // is JSON, which puts a string answer in quotes; on failure it is the bare message.
  CallOutcome call(const std::string& cmd, const std::string& args = "{}") {
    testing::internal::CaptureStdout();
    auto r = shell.call(cmd, args);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.settled) << cmd;
    return r;
  }
  // Puts the session straight into the shared state, with no login command involved. The lambda
  // captures nothing and takes the state and token as parameters, because parameters are copied
  // into the coroutine frame while captures would stay in the lambda object.
  void sign_in(const std::string& token) {
    rt::block_on(runtime, [](std::shared_ptr<app::AppState> st, std::string t) -> rt::Task<void> {
      // The context is written under the same lock that guards it in the running program, and it
      // is replaced as a whole, so a second sign-in keeps nothing of the first.
      auto g = co_await st->auth_context->lock();
      app::AuthContext ctx;
      ctx.username = "ann";
      ctx.token = t;
      ctx.user_id = 7;
      *g = ctx;
    }(state, token));
  }
  // Overrides the profile route, the one check_admin_access asks. A later call takes the place of
  // an earlier one, which the case table below relies on.
  void profile_answers(int status, const std::string& body) {
    srv.set_faults(json::write_compact(json::Value::object(
        {{"path", "/api/admin/users/profile"}, {"status", static_cast<std::uint64_t>(status)}, {"body", body}})));
  }
  // Adds one for each event of that name and zero for the others. The shell keeps events across
  // calls, so this is a running total for the test.
  std::size_t scan_events() const {
    std::size_t n = 0;
    for (const auto& e : shell.events()) n += e.name == "scan_progress";
    return n;
  }

  // Declaration order is construction order: the dispatcher is built from table and runtime, so
  // both must stand above it. Destruction runs backwards, so state and the dispatcher go before
  // the runtime and the shell.
  DevServer srv;
  TempDir tmp{"vyr-admin"};
  FakeShell shell;
  rt::Runtime runtime{2, 2};
  shell::AppConfig config;
  shell::CommandTable table = app::build_command_table();
  app::Dispatcher dispatcher{table, runtime};
  std::shared_ptr<app::AppState> state;
  std::string out;
};

TEST_F(Admin, NobodySignedInIsRefusedEverywhere) {
  auto check = call("check_admin_access");
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.text, "false");
  // The missing context is looked for again three times, counting down 2, 1, 0, before the answer
  // is false. The exact comparison also shows that nothing else is logged.
  EXPECT_EQ(out,
            "Auth context not ready, retrying in 100ms... (2 retries left)\n"
            "Auth context not ready, retrying in 100ms... (1 retries left)\n"
            "Auth context not ready, retrying in 100ms... (0 retries left)\n");

  // The source folder is real and holds a file, so the refusal cannot come from a missing or empty
  // folder.
  fs::path src = tmp.path() / "build";
  fs::create_directories(src);
  std::ofstream(src / "a.bin") << "a";
  // A username is passed, but it grants nothing: the right comes from the session in the state,
  // and there is none.
  auto gen = call("generate_manifest", json::write_compact(json::Value::object({{"sourcePath", src.string()},
                                                                                {"version", "1"},
                                                                                {"cdnBaseUrl", "https://cdn.test"},
                                                                                {"username", "ann"}})));
  EXPECT_FALSE(gen.ok);
  EXPECT_EQ(gen.text, "Access denied: Admin privileges required");
  // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
  // opening line is logged before the access check; the absent "Found " line and the zero scan
  // events show that the folder was not walked.
  EXPECT_EQ(out.rfind("Generating manifest for: " + src.string() + "\n", 0), 0u);
  EXPECT_EQ(out.find("Found "), std::string::npos);
  EXPECT_EQ(scan_events(), 0u);

  fs::path target = tmp.path() / "manifest.json";
  // The target already has content, so a save that opened the file before checking access would
  // show up as a truncated or changed file.
  std::ofstream(target) << "old";
  auto save = call("save_manifest", R"({"manifest":{"files":{},"version":"1","total_size":0},"outputPath":")" +
                                        target.string() + R"(","username":"ann"})");
  EXPECT_EQ(save.text, "Access denied: Admin privileges required");
  EXPECT_EQ(out.rfind("Saving manifest with 0 files to " + target.string() + "\n", 0), 0u);
  EXPECT_EQ(test_support::read_all(target), "old");
}

TEST_F(Admin, BackendDecidesWhoIsAdministrator) {
  // With a context present there is no waiting and no retry line, which is why the quiet cases
  // below can demand completely empty output.
  sign_in("tok-123");
  struct Case {
    int status;
    std::string body;
    bool admin;
    std::string log_has;  // empty: nothing logged
  };
  // Only a JSON true at data.is_admin makes an administrator. The string "true", the number 1, the
  // flag outside data and a null data all give false without a log line; a body that is not JSON
  // or a refusing status gives false and is logged.
  const std::vector<Case> cases = {
      {200, R"({"success":true,"data":{"is_admin":true}})", true, ""},
      {200, R"({"data":{"is_admin":"true"}})", false, ""},
      {200, R"({"data":{"is_admin":1}})", false, ""},
      {200, R"({"is_admin":true,"data":{}})", false, ""},
      {200, R"({"data":null})", false, ""},
      {200, "<html>oops</html>", false, "Failed to parse admin check response: "},
      {401, "{}", false, "Admin check request failed with status: 401 Unauthorized\n"},
      {403, "{}", false, "Admin check request failed with status: 403 Forbidden\n"},
  };
  for (const auto& c : cases) {
    profile_answers(c.status, c.body);
    auto r = call("check_admin_access");
    // Even when the backend refuses or sends rubbish the command itself succeeds, so the page gets
    // a plain false and has no error to handle.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, c.admin ? "true" : "false") << c.body;
    // Silence needs its own branch, because searching for an empty string succeeds in any output
    // and would prove nothing.
    if (c.log_has.empty()) EXPECT_EQ(out, "") << c.body;
    else EXPECT_NE(out.find(c.log_has), std::string::npos) << out;
  }
  // The token travels as a bearer token.
  EXPECT_NE(srv.requests().find(R"(["Authorization","Bearer tok-123"])"), std::string::npos) << srv.requests();
}

TEST_F(Admin, AdministratorGeneratesAndSavesAManifest) {
  sign_in("tok-admin");
  // There is no success field in this answer, and the right is granted all the same: data.is_admin
  // alone decides.
  profile_answers(200, R"({"data":{"is_admin":true}})");
  fs::path src = tmp.path() / "build";
  fs::create_directories(src / "Data");
  std::ofstream(src / "Vyr.exe") << std::string(5000, 'v');
  std::ofstream(src / "Data" / "patch.MPQ") << "patch";
  std::ofstream(src / "Data" / "debug.log") << "skipped";
  auto gen = call("generate_manifest", json::write_compact(json::Value::object({{"sourcePath", src.string()},
                                                                                {"version", "3.3.5"},
                                                                                {"cdnBaseUrl", "https://cdn.test/b"},
                                                                                {"username", "ann"}})));
  ASSERT_TRUE(gen.ok) << gen.text;
  // The answer is decoded with the program's own reader, so the test depends on the manifest's
  // values and not on how the JSON is laid out.
  auto m = json::read<FileManifest>(gen.text);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m.value().files.size(), 2u);
  // Keys are paths relative to the source folder, with forward slashes and the original letter
  // case. The expected hash is taken from the file on disk, not written out here.
  EXPECT_EQ(m.value().files.at("Data/patch.MPQ").hash, *game_manager::hash_file_hex((src / "Data/patch.MPQ").string()));
  // 5000 bytes of Vyr.exe plus 5 of patch.MPQ. The 7 bytes of debug.log would make it 5012, so the
  // sum also proves that skipped files are not counted.
  EXPECT_EQ(m.value().total_size, 5005u);
  EXPECT_NE(out.find("Skipping file: Data/debug.log (matches pattern: .log)\n"), std::string::npos);
  // Only a lower bound, so how often the scan reports beyond that is left open.
  EXPECT_GE(scan_events(), 2u);

  fs::path target = tmp.path() / "out.json";
  // The generated text goes in unquoted because a successful answer is already JSON. This is the
  // round trip the page makes between the two commands.
  auto save = call("save_manifest",
                   R"({"manifest":)" + gen.text + R"(,"outputPath":")" + target.string() + R"(","username":"ann"})");
  ASSERT_TRUE(save.ok) << save.text;
  EXPECT_EQ(save.text, R"("Manifest saved successfully")");
  auto back = json::read<FileManifest>(test_support::read_all(target));
  ASSERT_TRUE(back.ok());
  // Compares decoded manifests, so the file may be indented differently from the answer and still
  // count as equal.
  EXPECT_EQ(back.value(), m.value());

  // This manifest lacks version and total_size. It fails while the arguments are decoded, so the
  // error names the argument and carries no access or write message.
  auto bad = call("save_manifest", R"({"manifest":{"files":{}},"outputPath":"x","username":"ann"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("invalid args `manifest` for command `save_manifest`"), std::string::npos) << bad.text;
}

// Nobody signs in here, so the pickers work without administrator rights. Each answer is scripted
// before the call that uses it, and nullopt plays the user cancelling.
TEST_F(Admin, PickersAskTheShell) {
  shell.script_dialog_answer("/srv/builds/3.3.5");
  auto folder = call("select_source_folder");
  EXPECT_EQ(folder.text, R"("/srv/builds/3.3.5")");
  shell.script_dialog_answer("/tmp/out/manifest");  // no extension is added
  auto save = call("select_manifest_save_location");
  EXPECT_EQ(save.text, R"("/tmp/out/manifest")");
  shell.script_dialog_answer(std::nullopt);
  auto no_folder = call("select_source_folder");
  EXPECT_EQ(no_folder.text, "No folder selected");
  EXPECT_EQ(no_folder.kind, "cancelled");  // across the bridge beside the text
  shell.script_dialog_answer(std::nullopt);
  auto no_place = call("select_manifest_save_location");
  EXPECT_EQ(no_place.text, "No file location selected");
  EXPECT_EQ(no_place.kind, "cancelled");
  auto d = shell.dialogs();
  // Cancelled dialogs are recorded too, so four calls leave four entries in call order. The
  // assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].kind, "pick_folder");
  EXPECT_EQ(d[0].request.title, "Select Source Folder");
  EXPECT_EQ(d[1].kind, "save_file");
  EXPECT_EQ(d[1].request.title, "Save Manifest File");
  // The name is only a suggestion in the dialog: the path chosen above came back as it was,
  // without .json.
  EXPECT_EQ(d[1].request.default_name, "manifest.json");
  ASSERT_EQ(d[1].request.filters.size(), 2u);
  EXPECT_EQ(d[1].request.filters[0].name, "JSON files");
  EXPECT_EQ(d[1].request.filters[0].extensions, std::vector<std::string>{"json"});
  EXPECT_EQ(d[1].request.filters[1].name, "All files");
  EXPECT_EQ(d[1].request.filters[1].extensions, std::vector<std::string>{"*"});
}

TEST_F(Admin, ChangelogComesUnchangedWithoutCaching) {
  // The document contains quotes and markup, so any re-encoding, escaping or cleaning on the way
  // would change it.
  const std::string doc = R"({"entries":[{"version":"0.2.71","text":"<b>not html</b>"}]})";
  ASSERT_EQ(srv.control("PUT", "/__control/cdn/changelog", doc).status, 200);
  auto ok = call("fetch_changelog");
  ASSERT_TRUE(ok.ok) << ok.text;
  // The answer is one JSON string holding the whole document. Parsing it once gives back the
  // served text; the entries inside are not parsed for the page.
  EXPECT_EQ(json::parse(ok.text).value().as_string(), doc);
  EXPECT_EQ(out, "Changelog fetched successfully from CDN\n");
  std::string log = srv.requests();
  EXPECT_NE(log.find(R"(["Cache-Control","no-cache"])"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(["Pragma","no-cache"])"), std::string::npos) << log;
  // Only the header name is matched, since the list of encodings offered is not part of the
  // promise.
  EXPECT_NE(log.find(R"(["Accept-Encoding",)"), std::string::npos) << "asked for compressed: " << log;

  // Sent gzip-encoded, it is read decoded.
  ASSERT_EQ(srv.control("POST", "/__control/cdn", R"({"gzip":true})").status, 200);
  auto packed = call("fetch_changelog");
  ASSERT_TRUE(packed.ok) << packed.text;
  EXPECT_EQ(json::parse(packed.text).value().as_string(), doc);
  // Compression is switched off again so that the next step tests the body alone.
  ASSERT_EQ(srv.control("POST", "/__control/cdn", R"({"gzip":false})").status, 200);

  // Not JSON: handed on as it is; the page finds out when it parses it.
  ASSERT_EQ(srv.control("PUT", "/__control/cdn/changelog", "<html>maintenance</html>").status, 200);
  auto html = call("fetch_changelog");
  ASSERT_TRUE(html.ok);
  EXPECT_EQ(json::parse(html.text).value().as_string(), "<html>maintenance</html>");

  // The fault wins over the document still stored on the server. The command rejects with the
  // status and logs nothing, as the success line belongs to a fetch that worked.
  srv.set_faults(R"({"path":"/changelog.json","status":404})");
  auto missing = call("fetch_changelog");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "CDN returned status: 404 Not Found");
  EXPECT_EQ(out, "");
}

TEST_F(Admin, ServerAndAccountAnswers) {
  auto a = call("get_server_info");
  // Asked twice to show that the answer is fixed: a live counter or clock would make the two texts
  // differ.
  auto b = call("get_server_info");
  EXPECT_EQ(
      a.text,
      R"({"name":"Brimvale VyR","status":"Online","players_online":127,"max_players":1000,"uptime":"5 days, 12 hours"})");
  EXPECT_EQ(a.text, b.text);

  auto admin = call("get_account_details", R"({"username":"admin"})");
  EXPECT_EQ(
      admin.text,
      R"({"id":1,"username":"admin","email":"admin@brimvale.com","expansion":2,"last_login":"2025-01-03 20:30:00","joindate":"2024-12-01 10:00:00","last_ip":"127.0.0.1","failed_logins":0,"locked":false,"lock_country":null,"online":true,"mutetime":null,"mutereason":null,"muteby":null,"locale":0,"os":"Windows"})");
  // The name is compared with case. "admin" gets id 1 and is online, while "Admin" falls to the
  // general answer with id 2, offline, and an address built from the name as typed.
  auto other = json::parse(call("get_account_details", R"({"username":"Admin"})").text).value();
  EXPECT_EQ(other.find("id")->as_uint(), 2u);
  EXPECT_EQ(other.find("email")->as_string(), "Admin@brimvale.com");
  EXPECT_EQ(other.find("online")->as_bool(), false);
  // An empty name is accepted and simply leaves nothing before the @. Only a missing username key
  // is an error, as the call after it shows.
  auto empty = json::parse(call("get_account_details", R"({"username":""})").text).value();
  EXPECT_EQ(empty.find("email")->as_string(), "@brimvale.com");
  EXPECT_FALSE(call("get_account_details").ok);

  auto ftp = call("get_ftp_credentials");
  EXPECT_FALSE(ftp.ok);
  EXPECT_EQ(ftp.text, "FTP credentials should be fetched from the admin API");
  EXPECT_EQ(out, "");
}

TEST_F(Admin, BackendConnectionIsReallyAsked) {
  auto up = call("test_backend_connection");
  ASSERT_TRUE(up.ok) << up.text;
  // The phrase stands twice because the first is the command's prefix and the second the detail
  // behind it, the same shape as the failure text below.
  EXPECT_EQ(up.text, R"("Backend connection successful: Backend connection successful")");
  // The request in the server's log proves that the success was not answered from memory.
  EXPECT_NE(srv.requests().find(R"("path":"/health")"), std::string::npos);

  // The address is changed in the shared state after setup, and the next call already uses it, so
  // no second launcher is needed.
  state->auth_service->base_url = "https://127.0.0.1:1";  // nothing listens there
  auto down = call("test_backend_connection");
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(down.text.rfind("Backend connection failed: ", 0), 0u) << down.text;
}

TEST_F(Admin, DeployBuildIsForAdministratorsAndReportsProgress) {
  test_support::FtpPeer peer;
  fs::path src = tmp.path() / "build";
  fs::create_directories(src / "Data");
  // The carriage returns and line feeds are there on purpose: a transfer in FTP's text mode could
  // rewrite them. The uploaded file is compared byte for byte further down.
  std::ofstream(src / "Vyr.exe", std::ios::binary) << "MZ\r\n\r\nexe";
  std::ofstream(src / "Data" / "patch.MPQ", std::ios::binary) << "patch";
  FileManifest m;
  m.version = "1.1";
  // The manifest is built by hand, so this test does not depend on generate_manifest. The sizes
  // are 9 and 5 bytes, which makes total_size 14.
  for (const char* key : {"Vyr.exe", "Data/patch.MPQ"}) {
    FileInfo fi{*game_manager::hash_file_hex((src / key).string()), fs::file_size(src / key), key,
                std::string("https://cdn.test/") + key};
    m.files[key] = fi;
    m.total_size += fi.size;
  }
  const FtpCredentials creds{"127.0.0.1", peer.port(), peer.user(), peer.password()};
  // The old manifest is pasted in as raw JSON, so "null" means there is none. The manifest and
  // credentials are read through references each time args is called.
  auto args = [&](const std::string& old) {
    return R"({"buildId":"b-42","sourcePath":")" + src.string() + R"(","manifest":)" + json::write_compact(m) +
           R"(,"ftpCreds":)" + json::write_compact(creds) + R"(,"oldManifest":)" + old + "}";
  };

  auto refused = call("deploy_build", args("null"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Deployment failed: Access denied: Admin privileges required");
  // An empty trace means that the access check came before any contact with the FTP server.
  EXPECT_TRUE(peer.trace().empty());

  sign_in("tok-admin");
  profile_answers(200, R"({"data":{"is_admin":true}})");
  // Drops what the refused attempt may have left, so the progress count below belongs to this
  // deployment alone.
  shell.clear_events();
  auto done = call("deploy_build", args("null"));
  ASSERT_TRUE(done.ok) << done.text << out;
  // Nothing is deleted, as there is no old manifest to compare with. The byte count is the 14
  // bytes of the build; the uploaded manifest.json is not added.
  EXPECT_EQ(done.text, R"({"success":true,"files_uploaded":2,"files_deleted":0,"total_bytes_uploaded":)" +
                           std::to_string(m.total_size) + R"(,"error":null})");
  EXPECT_EQ(test_support::read_all(peer.root() / "Vyr.exe"), "MZ\r\n\r\nexe");
  EXPECT_NE(out.find("Build deployment completed successfully\n"), std::string::npos);
  // The password was in the arguments but must not reach the log, even when the deployment
  // succeeds.
  EXPECT_EQ(out.find(peer.password()), std::string::npos);
  std::vector<std::string> progress;
  for (const auto& e : shell.events())
    if (e.name == "deployment-progress") progress.push_back(e.payload);
  // The last two of the four are checked in full. Both already show 2 of 2 files and all bytes, so
  // the manifest goes up after the build's files and the switch by renaming comes last.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[2], R"({"current_file":"manifest.json","files_uploaded":2,"total_files":2,"bytes_uploaded":)" +
                             std::to_string(m.total_size) + R"(,"total_bytes":)" + std::to_string(m.total_size) +
                             R"(,"status":"Uploading manifest...","encrypted":false})");
  EXPECT_EQ(progress[3], R"({"current_file":"Renaming files...","files_uploaded":2,"total_files":2,"bytes_uploaded":)" +
                             std::to_string(m.total_size) + R"(,"total_bytes":)" + std::to_string(m.total_size) +
                             R"(,"status":"Switching to the new build...","encrypted":false})");

  // The old manifest may be left out entirely; a failure carries the prefix.
  auto without_old = R"({"buildId":"b-42","sourcePath":")" + (tmp.path() / "nowhere").string() + R"(","manifest":)" +
                     json::write_compact(m) + R"(,"ftpCreds":)" + json::write_compact(creds) + "}";
  // The administrator is still signed in, so this gets past the access check and fails on the
  // folder. The answer and the log line have different prefixes in front of the same reason.
  auto failed = call("deploy_build", without_old);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text.rfind("Deployment failed: Invalid source folder ", 0), 0u) << failed.text;
  EXPECT_NE(out.find("Build deployment failed: Invalid source folder "), std::string::npos);

  auto no_creds = call("deploy_build", R"({"buildId":"b","sourcePath":"x","manifest":)" + json::write_compact(m) + "}");
  EXPECT_FALSE(no_creds.ok);
  EXPECT_NE(no_creds.text.find("ftpCreds"), std::string::npos) << no_creds.text;

  // Credentials that do not decode: the error names the key and the type
  // wanted, never the password, wherever it was put.
  const std::string secret = "Hunter2-" + peer.password();
  // Each entry breaks the decoding at a different place: the port, the password as object, list or
  // number, and the whole value as a bare string. An error that quotes the value it stumbled on
  // would give the password away.
  const std::string bad_creds[] = {
      R"({"host":"127.0.0.1","port":")" + secret + R"(","username":"u","password":")" + secret + R"("})",
      R"({"host":"127.0.0.1","port":21,"username":")" + secret + R"(","password":{"v":")" + secret + R"("}})",
      R"({"host":"127.0.0.1","port":21,"username":"u","password":[")" + secret + R"("]})",
      R"({"host":"127.0.0.1","port":21,"username":"u","password":987654321})",
      R"(")" + secret + R"(")",
  };
  for (const auto& c : bad_creds) {
    auto r = call("deploy_build", R"({"buildId":"b","sourcePath":"x","manifest":)" + json::write_compact(m) +
                                      R"(,"ftpCreds":)" + c + "}");
    EXPECT_FALSE(r.ok) << c;
    EXPECT_EQ(r.text.rfind("invalid args `ftpCreds` for command `deploy_build`: ", 0), 0u) << r.text;
    EXPECT_EQ(r.text.find(secret), std::string::npos) << r.text;
    // The numeric password does not contain secret, so it needs a search of its own.
    EXPECT_EQ(r.text.find("987654321"), std::string::npos) << r.text;
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vyr
