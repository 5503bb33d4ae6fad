// The S3 test server fixture: the installed server starts, answers, checks signatures, and is
// stopped without leaving a process or a busy port behind.
#include "support/s3_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>

#include <ctime>
#include <optional>

#include "support_tests/http_probe.h"

namespace testing_support {
namespace {

using s3_server_detail::UniqueFd;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// ---- one server shared by the suite ----

class S3ServerSharedTest : public S3ServerTest {};

TEST_F(S3ServerSharedTest, UnsignedRequestsHaveFullAccessToTheDataFolder) {
  EXPECT_EQ(server().host(), "127.0.0.1");
  EXPECT_EQ(server().endpoint(), "http://127.0.0.1:" + std::to_string(server().port()));

  const HttpReply list = http_exchange(server().port(), "GET", "/");
  EXPECT_EQ(list.status, 200) << server().log();
  EXPECT_THAT(list.body, HasSubstr("<ListAllMyBucketsResult"));

  EXPECT_EQ(http_exchange(server().port(), "PUT", "/fixture-bucket").status, 200);
  EXPECT_EQ(http_exchange(server().port(), "PUT", "/fixture-bucket/a/key", {}, "payload").status,
            200);
  const HttpReply object = http_exchange(server().port(), "GET", "/fixture-bucket/a/key");
  EXPECT_EQ(object.status, 200);
  EXPECT_EQ(object.body, "payload");
  EXPECT_TRUE(std::filesystem::is_directory(server().data_dir() + "/fixture-bucket"));
}

// The answers tell the server's checks apart: a known key with a wrong signature is refused
// for the signature, an unknown key for the key; so the extra pair is registered and strict
// signature checking is the default.
TEST_F(S3ServerSharedTest, ChecksAuthorizationHeaders) {
  struct Case {
    const char* what;
    std::string headers;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"malformed", "Authorization: garbage\r\n", 400, "<Code>InvalidArgument</Code>"},
      {"built-in key", bogus_v2_auth(S3Server::builtin_keys().access_key), 403,
       "<Code>SignatureDoesNotMatch</Code>"},
      {"extra key", bogus_v2_auth(server().extra_keys().access_key), 403,
       "<Code>SignatureDoesNotMatch</Code>"},
      {"unknown key", bogus_v2_auth("NOSUCHKEY00000000000"), 403,
       "<Code>InvalidAccessKeyId</Code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = http_exchange(server().port(), "GET", "/", c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_THAT(reply.body, HasSubstr(c.code));
  }
}

// ---- servers of their own ----

TEST(S3ServerLifecycle, ServersRunSideBySideAndStoppingFreesThePort) {
  int relaxed_port = 0;
  {
    S3Server strict;
    S3Server relaxed(S3ServerOptions{.strict_signatures = false});
    relaxed_port = relaxed.port();
    EXPECT_NE(strict.port(), relaxed.port());
    EXPECT_NE(strict.data_dir(), relaxed.data_dir());
    const std::string auth = bogus_v2_auth(S3Server::builtin_keys().access_key);
    EXPECT_EQ(http_exchange(strict.port(), "GET", "/", auth).status, 403);
    EXPECT_EQ(http_exchange(relaxed.port(), "GET", "/", auth).status, 200);

    const pid_t pid = strict.pid();
    strict.stop();
    EXPECT_FALSE(strict.running());
    EXPECT_FALSE(process_exists(pid)) << "not reaped";
    EXPECT_EQ(http_exchange(strict.port(), "GET", "/").status, 0);
    EXPECT_TRUE(port_is_free(strict.port()));
    strict.stop();  // idempotent

    EXPECT_EQ(http_exchange(relaxed.port(), "GET", "/").status, 200) << "the other one stopped";
  }
  EXPECT_TRUE(port_is_free(relaxed_port)) << "the destructor left the server running";
}

// A stand-in install whose run-server.js is the given script, for the failure paths. The recipe,
// the install script and its stamp are copies of the real ones, so the install counts as current.
class FakeInstall {
 public:
  explicit FakeInstall(const std::string& script) {
    namespace fs = std::filesystem;
    const fs::path real = BRENVIK_SOURCE_DIR "/tools/s3server";
    fs::create_directories(dir_ / "node_modules");
    for (const char* name : {"s3server", "package-lock.json", "patch-server.js",
                             "node_modules/.brenvik-s3server-installed"}) {
      fs::copy_file(real / name, dir_ / name);
    }
    std::ofstream(dir_ / "run-server.js") << script;
  }
  S3ServerOptions options() const {
    S3ServerOptions options;
    options.install_dir = dir_.path();
    options.start_timeout = 15s;
    options.stop_timeout = 2s;
    return options;
  }
  std::string path(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
};

std::string start_failure(const S3ServerOptions& options) {
  try {
    S3Server server(options);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(started)";
}

TEST(S3ServerLifecycle, FailsClearlyWhenTheServerIsNotInstalled) {
  TempDir empty;
  S3ServerOptions options;
  options.install_dir = empty.path();
  const std::string message = start_failure(options);
  EXPECT_THAT(message, HasSubstr("not installed, or outdated, in " + empty.path()));
  EXPECT_THAT(message, HasSubstr("scripts/setup"));
}

// An installed copy is patched only once; a changed patch needs a fresh install, not a server
// that runs with the previous patch.
TEST(S3ServerLifecycle, FailsWhenThePatchChangedSinceTheInstall) {
  FakeInstall fake("console.log('must not run'); process.exit(3);\n");
  std::ofstream(fake.path("patch-server.js"), std::ios::app) << "// changed\n";
  const std::string message = start_failure(fake.options());
  EXPECT_THAT(message, HasSubstr("not installed, or outdated, in"));
  EXPECT_THAT(message, ::testing::Not(HasSubstr("must not run")));
}

TEST(S3ServerLifecycle, FailsWithTheServersOutputWhenItExits) {
  FakeInstall fake("console.error('fake server refuses to start'); process.exit(3);\n");
  const std::string message = start_failure(fake.options());
  EXPECT_THAT(message, HasSubstr("exited with status 3"));
  EXPECT_THAT(message, HasSubstr("fake server refuses to start"));
}

// The fake also ignores SIGTERM, so only SIGKILL after stop_timeout ends it.
TEST(S3ServerLifecycle, KillsAServerThatNeverAnswersAfterTheTimeout) {
  FakeInstall fake(
      "process.on('SIGTERM', () => {});\n"
      "require('fs').writeFileSync(__dirname + '/pid', String(process.pid));\n"
      "console.log('fake server hangs');\n"
      "setInterval(() => {}, 1000);\n");
  S3ServerOptions options = fake.options();
  options.start_timeout = 3s;  // ample for node to start the fake on a loaded machine
  options.stop_timeout = 500ms;
  const auto begin = std::chrono::steady_clock::now();
  const std::string message = start_failure(options);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_THAT(message, HasSubstr("within 3000 ms"));
  EXPECT_THAT(message, HasSubstr("fake server hangs"));
  const std::string pid = s3_server_detail::read_text(fake.path("pid"));
  ASSERT_FALSE(pid.empty());
  EXPECT_FALSE(process_exists(std::stoi(pid))) << "the hanging server was left running";
}

// Losing the race for a port shows as EADDRINUSE; the fixture then tries another port. The fake
// fails that way twice, then listens like the real runner.
TEST(S3ServerLifecycle, RetriesOnAnotherPortWhenThePortWasTaken) {
  FakeInstall fake(
      "const fs = require('fs');\n"
      "const counter = __dirname + '/attempts';\n"
      "const n = fs.existsSync(counter) ? Number(fs.readFileSync(counter, 'utf8')) + 1 : 1;\n"
      "fs.writeFileSync(counter, String(n));\n"
      "const port = Number(process.argv[process.argv.indexOf('-p') + 1]);\n"
      "if (n < 3) { console.error('Error: listen EADDRINUSE 127.0.0.1:' + port); process.exit(1); "
      "}\n"
      "require('net').createServer((s) => s.end()).listen(port, '127.0.0.1',\n"
      "    () => console.log('s3server ready on 127.0.0.1:' + port));\n");
  S3Server server(fake.options());
  EXPECT_EQ(s3_server_detail::read_text(fake.path("attempts")), "3");
  EXPECT_TRUE(server.running());
}

// A test process that dies without running destructors must not leave its server behind: the
// server gets SIGTERM from the kernel. This process becomes a subreaper so that the orphaned
// server is handed to it and its end can be observed.
TEST(S3ServerLifecycle, ServerEndsWithTheProcessThatStartedIt) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct SubreaperOff {
    ~SubreaperOff() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } subreaper_off;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    // Leaves through _exit: no destructor stops the server, as in a crash.
    std::string report = "0 -\n";
    try {
      std::optional<S3Server> server(std::in_place);
      report = std::to_string(server->pid()) + " " + server->data_dir() + "\n";
      [[maybe_unused]] auto n = ::write(write_end.get(), report.data(), report.size());
      ::_exit(0);
    } catch (const std::exception& e) {
      report += e.what();
    }
    [[maybe_unused]] auto n = ::write(write_end.get(), report.data(), report.size());
    ::_exit(1);
  }
  write_end.reset();

  std::string report;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline;) {
    pollfd pfd{read_end.get(), POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    report.append(buffer, n);
  }
  int starter_status = 0;
  ASSERT_EQ(::waitpid(starter, &starter_status, 0), starter);
  std::istringstream fields(report);
  pid_t server_pid = 0;
  std::string data_dir;
  fields >> server_pid >> data_dir;
  ASSERT_GT(server_pid, 0) << report;
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(data_dir).parent_path(), ignored);

  int status = 0;
  pid_t reaped = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       reaped == 0 && std::chrono::steady_clock::now() < deadline;) {
    reaped = ::waitpid(server_pid, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(10ms);
  }
  if (reaped != server_pid) {
    ::kill(server_pid, SIGKILL);
    ::waitpid(server_pid, &status, 0);
    FAIL() << "the server outlived the process that started it";
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << s3_server_detail::describe_status(status);
}

}  // namespace
}  // namespace testing_support
