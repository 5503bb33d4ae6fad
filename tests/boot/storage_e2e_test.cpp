// The storage commands and the backup run of the built program against two S3 services, the
// lightweight local server and the RADOS Gateway of real storage clusters, under both signature
// versions: the bucket list, folder listings and restores of files stored compressed and
// encrypted, and a backup run whose file and folder names hold every printable ASCII character
// and non-ASCII text, listed and restored byte-identical.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "appstate/config_fixture.h"
#include "compat/legacy_state.h"
#include "platform/command.h"
#include "run_program.h"
#include "scheduler/backends.h"
#include "scheduler/job_tasks.h"
#include "scheduler/quoting.h"
#include "scheduler/run_records.h"
#include "support/fault_proxy.h"
#include "support/rgw_server.h"
#include "support/s3_server.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/actions.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/service.h"
#include "vesk/aws/s3fs/s3fs.h"
#include "vesk/context/state.h"
#include "vesk/format.h"
#include "vesk/fs/fileref.h"
#include "vesk/iterstreams/bytes_stream.h"
#include "vesk/net/tls_support.h"
#include "vesk/report/report.h"

namespace boot {
namespace {

namespace fs = std::filesystem;
namespace s3 = vesk::aws::s3;
using appstate_tests::exists;
using appstate_tests::slurp;
using appstate_tests::spit;
using boot_tests::ProgramResult;
using vesk::aws::SignatureVersion;

constexpr const char* kPassword = "encryption pass";

std::string content(size_t size, int seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * seed + i / 7) % 251);
  return text;
}

enum class Service { kLocal, kGateway };

struct Setup {
  Service service;
  SignatureVersion signature;
};

std::string setup_name(const Setup& setup) {
  return std::string(setup.service == Service::kLocal ? "local" : "gateway") + "_" +
         std::string(vesk::aws::signature_version_text(setup.signature));
}

void PrintTo(const Setup& setup, std::ostream* out) {
  *out << setup_name(setup);
}

// One running service: where it answers and the key pair it knows.
struct ServiceAccess {
  std::string host;
  int port = 0;
  testing_support::S3Keys keys;
};

// One service of each kind per test process, started when a test first needs it and stopped
// after the suite. A start that failed is not tried again: the suite's later tests fail with
// its reason at once.
class Services {
 public:
  static ServiceAccess get(Service service) {
    return service == Service::kLocal ? instance().local() : instance().gateway();
  }
  static void stop() {
    instance().local_.reset();
    instance().gateway_.reset();
  }
  // A key pair of the gateway's user that may only read.
  static testing_support::S3Keys gateway_read_only_keys() {
    return started(instance().gateway_, instance().gateway_error_).read_only_keys();
  }

 private:
  static Services& instance() {
    static Services services;
    return services;
  }
  template <typename Server>
  static Server& started(std::unique_ptr<Server>& server, std::string& error) {
    if (!server && error.empty()) {
      try {
        server = std::make_unique<Server>();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (!server) throw std::runtime_error(error);
    if (!server->running()) throw std::runtime_error("the service ended:\n" + server->log());
    return *server;
  }
  ServiceAccess local() {
    testing_support::S3Server& server = started(local_, local_error_);
    return {server.host(), server.port(), server.extra_keys()};
  }
  ServiceAccess gateway() {
    testing_support::RgwServer& server = started(gateway_, gateway_error_);
    return {server.host(), server.port(), server.keys()};
  }

  std::unique_ptr<testing_support::S3Server> local_;
  std::unique_ptr<testing_support::RgwServer> gateway_;
  std::string local_error_, gateway_error_;
};

// The services end after the last suite, so that every suite of this process shares them.
class StopServices : public ::testing::Environment {
 public:
  void TearDown() override { Services::stop(); }
};
// gtest owns the environments it is given.
[[maybe_unused]] ::testing::Environment* const kStopServices =
    ::testing::AddGlobalTestEnvironment(std::make_unique<StopServices>().release());

class StorageCommandsTest : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    try {
      service_ = Services::get(GetParam().service);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    vesk::context::State& state = *scope_.state();
    vesk::aws::AwsCredentials::activate_in(state, service_.keys.access_key,
                                           service_.keys.secret_key);
    s3::S3Auth::activate_in(state);
    vesk::report::Report::activate_in(state);
    vesk::aws::S3Endpoint endpoint;
    endpoint.host = service_.host;
    endpoint.scheme = "http";
    endpoint.port = service_.port;
    endpoint.path_style = true;
    endpoint.signature = GetParam().signature;
    s3::S3::activate_in(state, false, endpoint);
  }

  // Whether this is the local server with SigV4: the setup that job-mode checks run once on.
  bool on_local_v4() const {
    return GetParam().service == Service::kLocal && GetParam().signature == SignatureVersion::kV4;
  }

  // A bucket name of this test and setup: the services live through the whole suite.
  std::string bucket_name(const std::string& what) const {
    std::string name = "brenvik-" + what + "-" + setup_name(GetParam());
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
  }

  ProgramResult run(std::vector<std::string> args, std::string input = "") {
    boot_tests::ProgramRun run;
    run.args = std::move(args);
    run.input = std::move(input);
    run.env = {{"XDG_CONFIG_HOME", dir_ / "xdg"}, {"HOME", dir_ / "home"}};
    ProgramResult result = boot_tests::run_program(run);
    EXPECT_FALSE(result.timed_out);
    return result;
  }
  // Every log file of the program's settings folder, concatenated.
  std::string logs() const {
    std::string text;
    const std::string folder = dir_ / "xdg/Brenvik/logs";
    if (!exists(folder)) return text;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) text += slurp(entry.path());
    }
    return text;
  }
  // What job mode without a terminal wrote to standard output and error (a sanitizer's report
  // among it), for the message of a failed run.
  std::string job_output() const {
    return "\n--- stdout.txt:\n" + slurp(dir_ / "xdg/Brenvik/stdout.txt");
  }
  // Writes `script` as the stand-in for the command `name` into the test's own "bin" folder and
  // answers a PATH that finds it first.
  std::string stand_in(const std::string& name, const std::string& script) const {
    const std::string bin = dir_ / "bin";
    fs::create_directories(bin);
    spit(bin + "/" + name, script);
    fs::permissions(bin + "/" + name, fs::perms::owner_all);
    return bin + ":" + std::getenv("PATH");
  }
  void configure(const std::string& bucket, const std::string& encryption_key) {
    point_at(service_);
    ProgramResult set = run({"config", "set", "bucket", bucket});
    ASSERT_EQ(set.status, 0) << set.err;
    ProgramResult key = run({"config", "set", "encryption-key"}, encryption_key + "\n");
    ASSERT_EQ(key.status, 0) << key.err;
  }
  // The program's settings name `service`: its endpoint and key pair.
  void point_at(const ServiceAccess& service) {
    const std::vector<std::vector<std::string>> plain = {
        {"endpoint", "http://" + service.host + ":" + std::to_string(service.port)},
        {"path-style", "true"},
        {"signature", std::string(vesk::aws::signature_version_text(GetParam().signature))},
        {"id", service.keys.access_key},
    };
    for (const auto& setting : plain) {
      ProgramResult r = run({"config", "set", setting[0], setting[1]});
      ASSERT_EQ(r.status, 0) << setting[0] << ": " << r.err;
    }
    ProgramResult secret = run({"config", "set", "secret"}, service.keys.secret_key + "\n");
    ASSERT_EQ(secret.status, 0) << secret.err;
  }
  // "[<reason>] Will copy file: <path>" lines of the logs so far.
  size_t planned_copies() const {
    const std::string text = logs();
    size_t count = 0;
    for (size_t at = 0; (at = text.find("] Will copy file: ", at)) != std::string::npos; ++at) {
      ++count;
    }
    return count;
  }

  ServiceAccess service_;
  vesk::context::StateScope scope_{vesk::context::State::root()->child()};
  testing_support::TempDir dir_;
};

TEST_P(StorageCommandsTest, ListsAndRestoresWhatABackupStored) {
  const std::string bucket_id = bucket_name("cli-storage");
  s3::Bucket& bucket = s3::Bucket::create(bucket_id);
  vesk::aws::s3fs::CodecOptions options;
  options.compress = true;
  options.encrypt = true;
  options.passwd = kPassword;
  auto view = vesk::aws::s3fs::S3Filesystem::create(bucket, options);
  vesk::fs::FileRef(view, "/docs/sub/").mkdir(true);
  const std::string a = content(70000, 3), b = content(1234, 5);
  vesk::iterstreams::BytesStream a_stream(a), b_stream(b);
  view->write_from_stream("/docs/a.txt", a_stream);
  view->write_from_stream("/docs/sub/b.txt", b_stream);

  configure(bucket_id, kPassword);
  ProgramResult buckets = run({"buckets"});
  ASSERT_EQ(buckets.status, 0) << buckets.err;
  EXPECT_NE(buckets.out.find(bucket_id + "\n"), std::string::npos) << buckets.out;

  ProgramResult listing = run({"ls", "docs"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  // Files show the size the store reports (here the stored, compressed size: these files were
  // stored past the file database), folders a "-".
  EXPECT_NE(listing.out.find("  a.txt\n           -  sub/\n"), std::string::npos) << listing.out;

  std::string dest = dir_ / "restored";
  ProgramResult folder = run({"restore", "/docs/", dest});
  ASSERT_EQ(folder.status, 0) << folder.err;
  EXPECT_EQ(slurp(dest + "/docs/a.txt"), a);
  EXPECT_EQ(slurp(dest + "/docs/sub/b.txt"), b);

  ProgramResult file = run({"restore", "/docs/sub/b.txt", dir_ / "single.txt"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(slurp(dir_ / "single.txt"), b);

  // A wrong encryption password: nobody can be asked (no terminal), the restore fails and leaves
  // no partial file behind.
  configure(bucket_id, "not the password");
  ProgramResult wrong = run({"restore", "/docs/a.txt", dir_ / "wrong.txt"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("brenvik: Wrong password"), std::string::npos) << wrong.err;
  EXPECT_FALSE(exists(dir_ / "wrong.txt"));

  ProgramResult missing = run({"ls", "/nothing/here/"});
  EXPECT_EQ(missing.status, 1);
}

// The names of the round trip: each printable ASCII character ("/" only as the separator) at
// both ends and inside a file name and inside a folder name, and non-ASCII text. Folder names
// carry the character's code too, so that no two differ only in case: that is a case of its own.
struct NameTree {
  std::map<std::string, std::string> files;  // relative path -> content
  std::set<std::string> top_names;           // what a listing of the top folder shows
};

NameTree every_character_tree() {
  NameTree tree;
  auto add = [&tree](const std::string& folder, const std::string& file) {
    const std::string path = folder.empty() ? file : folder + "/" + file;
    tree.files[path] = "content of " + path + "\n" + content(path.size() * 13, 7);
    tree.top_names.insert(folder.empty() ? file : folder + "/");
  };
  for (char c = 0x20; c <= 0x7e; ++c) {
    if (c == '/') continue;
    const std::string s(1, c);
    add("", s + "f" + s + "e" + s);
    add("d" + s + "d" + s + vesk::format("%02x", c), "in.txt");
  }
  for (const std::string text : {"Grüße", "日本語", "\xf0\x9f\x98\x80", "ç€ñ ü"}) {
    add("", text + ".txt");
    add(text, text);
  }
  return tree;
}

void write_tree(const std::string& root, const NameTree& tree) {
  for (const auto& [path, text] : tree.files) {
    fs::create_directories(fs::path(root + "/" + path).parent_path());
    spit(root + "/" + path, text);
  }
}

std::map<std::string, std::string> read_tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = slurp(entry.path());
    }
  }
  return files;
}

// The names in which two trees differ: "missing a", "extra b", "changed c" (empty when equal).
std::string tree_differences(const std::map<std::string, std::string>& got,
                             const std::map<std::string, std::string>& expected) {
  std::string text;
  for (const auto& [name, content] : expected) {
    auto it = got.find(name);
    if (it == got.end()) {
      text += "missing " + name + "\n";
    } else if (it->second != content) {
      text += vesk::format("changed %s (%d bytes, not %d)\n", name, it->second.size(),
                           content.size());
    }
  }
  for (const auto& [name, content] : got) {
    if (!expected.contains(name)) text += "extra " + name + "\n";
  }
  return text;
}

// The names of a listing's lines ("%12s  name", folders with a final "/").
std::set<std::string> listed_names(const std::string& out) {
  std::set<std::string> names;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end - start > 14) names.insert(out.substr(start + 14, end - start - 14));
  }
  return names;
}

TEST_P(StorageCommandsTest, EveryCharacterInNamesSurvivesBackupListingAndRestore) {
  const std::string bucket_id = bucket_name("names");
  s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const NameTree tree = every_character_tree();
  const std::string source = dir_ / "source";
  write_tree(source, tree);
  ProgramResult added =
      run({"job", "add", "Names", source, "--target", "/names", "--propagate-deletes"});
  ASSERT_EQ(added.status, 0) << added.err;

  ProgramResult backup = run({"-j", "Names"});
  ASSERT_EQ(backup.status, 0) << logs() << job_output();

  ProgramResult listing = run({"ls", "/names/"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listed_names(listing.out), tree.top_names) << listing.out;

  const std::string dest = dir_ / "restored";
  ProgramResult restored = run({"restore", "/names/", dest});
  ASSERT_EQ(restored.status, 0) << restored.err << logs();
  EXPECT_EQ(read_tree(dest + "/names"), tree.files);

  // Deletions reach names that need quoting: a second run after removing some of them.
  std::set<std::string> expected = tree.top_names;
  for (const std::string name : {"#f#e#", "%f%e%", "+f+e+", "?f?e?", " f e ", "日本語"}) {
    fs::remove_all(source + "/" + name);
    expected.erase(name);
    expected.erase(name + "/");
  }
  ProgramResult again = run({"-j", "Names"});
  ASSERT_EQ(again.status, 0) << logs() << job_output();
  ProgramResult after = run({"ls", "/names/"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(listed_names(after.out), expected) << after.out;
}

// A job scheduled from the command line into the crontab (a stand-in crontab command keeps the
// table in a file), then its line run as cron runs it: /bin/sh with what cron makes of the
// command. The run backs the job up, is recorded, and the job list shows it; nothing of the
// hostile job name runs as a command.
TEST_P(StorageCommandsTest, ACrontabLineRunsTheJobAndRecordsTheRun) {
  if (!on_local_v4()) {
    GTEST_SKIP() << "the scheduled run is checked once, against the local server";
  }
  const std::string bucket_id = bucket_name("scheduled");
  s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string source = dir_ / "source";
  fs::create_directories(source);
  spit(source + "/report.txt", "quarterly numbers");
  const std::string job = "Nightly $(touch pwned) `touch pwned` 'q' 50% ;";
  ASSERT_EQ(run({"job", "add", job, source, "--target", "/scheduled"}).status, 0);

  const std::string table = dir_ / "crontab.txt";
  const std::string path = stand_in("crontab",
                                    "#!/bin/sh\n"
                                    "case \"$1\" in\n"
                                    "  -l) [ -f '" +
                                        table +
                                        "' ] || { echo 'no crontab for tester' >&2; exit 1; }\n"
                                        "      exec cat '" +
                                        table +
                                        "' ;;\n"
                                        "  -) exec cat > '" +
                                        table +
                                        "' ;;\n"
                                        "esac\n"
                                        "exit 2\n");
  boot_tests::ProgramRun schedule;
  schedule.args = {"job", "schedule", job, "daily", "17:00"};
  schedule.env = {{"XDG_CONFIG_HOME", dir_ / "xdg"},
                  {"HOME", dir_ / "home"},
                  {"BRENVIK_SCHEDULER", "crontab"},
                  {"PATH", path}};
  ProgramResult scheduled = boot_tests::run_program(schedule);
  ASSERT_EQ(scheduled.status, 0) << scheduled.err << logs();

  // The one line: five time fields, the command, the tag.
  std::string line = slurp(table);
  ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  line.pop_back();
  ASSERT_EQ(line.rfind("0 17 * * * ", 0), 0u) << line;
  const size_t tag = line.rfind(" # brenvik-task: ");
  ASSERT_NE(tag, std::string::npos) << line;
  const std::string command = line.substr(11, tag - 11);

  const std::string home = dir_ / "home";
  // cron's environment: no XDG_CONFIG_HOME of the session, which the line itself carries.
  platform::CommandResult ran = platform::run_command(
      {"env", "-u", "XDG_CONFIG_HOME", "HOME=" + home, "DISPLAY=", "WAYLAND_DISPLAY=", "/bin/sh",
       "-c", scheduler::cron_to_shell(command)});
  ASSERT_EQ(ran.status, 0) << ran.error << logs();
  EXPECT_NE(logs().find("Running backup job \"Nightly $(touch pwned)"), std::string::npos)
      << logs();
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  ProgramResult listing = run({"ls", "/scheduled/"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("report.txt"), std::string::npos) << listing.out;

  const std::string runs = slurp(dir_ / "xdg/Brenvik/runs.json");
  EXPECT_NE(runs.find("\"succeeded\""), std::string::npos) << runs;
  boot_tests::ProgramRun list = schedule;
  list.args = {"job", "list"};
  ProgramResult listed = boot_tests::run_program(list);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("  schedule: Every day at 17:00 (next run "), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find(", succeeded\n"), std::string::npos) << listed.out;
}

// The same job scheduled as a systemd user timer (a stand-in systemctl takes the calls; the units
// go into the user's unit folder under the test's XDG_CONFIG_HOME), then its service run as
// systemd runs it: in its WorkingDirectory, with its Environment= and the words of ExecStart= as
// the back end reads them back, and none of the session's XDG_CONFIG_HOME.
TEST_P(StorageCommandsTest, ASystemdTimerRunsTheJobAndRecordsTheRun) {
  if (!on_local_v4()) {
    GTEST_SKIP() << "the scheduled run is checked once, against the local server";
  }
  const std::string bucket_id = bucket_name("timer");
  s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string source = dir_ / "source";
  fs::create_directories(source);
  spit(source + "/plan.txt", "the timer's file");
  const std::string job = "Timer %h $HOME \"q\" \\ ;";
  ASSERT_EQ(run({"job", "add", job, source, "--target", "/timer"}).status, 0);

  const std::string path = stand_in("systemctl", "#!/bin/sh\nexit 0\n");
  boot_tests::ProgramRun schedule;
  schedule.args = {"job", "schedule", job, "every", "6", "hours"};
  schedule.env = {{"XDG_CONFIG_HOME", dir_ / "xdg"},
                  {"HOME", dir_ / "home"},
                  {"BRENVIK_SCHEDULER", "systemd"},
                  {"PATH", path}};
  ProgramResult scheduled = boot_tests::run_program(schedule);
  ASSERT_EQ(scheduled.status, 0) << scheduled.err << logs();

  scheduler::SystemdScheduler units(dir_ / "xdg/systemd/user");
  std::optional<scheduler::TaskRecord> task = units.load(scheduler::task_for_job(job));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->schedule, scheduler::Schedule::every(6));
  EXPECT_EQ(task->env, (std::vector<std::string>{"XDG_CONFIG_HOME=" + dir_ / "xdg"}));
  std::vector<std::string> argv = {"env",
                                   "-u",
                                   "XDG_CONFIG_HOME",
                                   "-C",
                                   task->wdir,
                                   "HOME=" + dir_ / "home",
                                   "DISPLAY=",
                                   "WAYLAND_DISPLAY="};
  argv.insert(argv.end(), task->env.begin(), task->env.end());
  argv.push_back(task->app);
  argv.insert(argv.end(), task->args.begin(), task->args.end());
  platform::CommandResult ran = platform::run_command(argv);
  ASSERT_EQ(ran.status, 0) << ran.error << logs();

  ProgramResult listing = run({"ls", "/timer/"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("plan.txt"), std::string::npos) << listing.out;
  EXPECT_NE(slurp(dir_ / "xdg/Brenvik/runs.json").find("\"succeeded\""), std::string::npos);
}

// An upgrade: the settings folder holds what the earlier version left (its file database with the
// records of the files it stored, "settings.xml" under the key it used without a password,
// "backups.xml"), written by the independent oracle. The first command converts the database and
// takes the jobs; the settings follow once the user gives the key. Then a run of the imported job
// uploads only what changed since the earlier version's last run.
TEST_P(StorageCommandsTest, AnUpgradeTakesOverAndBacksUpOnlyWhatChanged) {
  if (!on_local_v4()) {
    GTEST_SKIP() << "the upgrade is checked once, against the local server";
  }
  const std::string bucket_id = bucket_name("upgrade");
  s3::Bucket::create(bucket_id);
  const std::string source = dir_ / "source";
  fs::create_directories(source);
  spit(source + "/kept.txt", std::string(40000, 'k'));  // two samples of its legacy hash
  spit(source + "/changed.txt", "now longer than when it was stored");
  spit(source + "/new.txt", "made since");
  spit(source + "/scratch.tmp", "left out by the job's mask");

  const std::string settings = dir_ / "xdg/Brenvik";
  fs::create_directories(settings);
  const std::string legacy_key = "3f2a9c1e-7b4d-4e8a-9c0f-5d6e7f8a9b0c";
  // The earlier version knew the provider's service only, whose records are kept under the
  // bucket's name; the local server's are kept under the bucket's name with its address.
  const std::string records = bucket_id + "@" + service_.host + ":" + std::to_string(service_.port);
  using nlohmann::json;
  compat_tests::write_legacy_state(
      settings,
      {{"filedb",
        {{"buckets",
          json::array(
              {{{"name", records},
                {"rows",
                 json::array(
                     {json::array({"/docs/", true, nullptr, nullptr}),
                      json::array(
                          {"/docs/kept.txt", false, nullptr, {{"file", source + "/kept.txt"}}}),
                      json::array({"/docs/changed.txt", false, 3, std::string(40, 'a')})})}}})}}},
       {"settings",
        {{"key", legacy_key},
         {"values",
          {{"s3/id", service_.keys.access_key},
           {"s3/secret", service_.keys.secret_key},
           {"storage/bucket", bucket_id},
           {"storage/compression", "True"},
           {"storage/encryption", "True"},
           {"storage/encryption_key", kPassword}}}}},
       {"jobs",
        json::array(
            {{{"name", "Docs"},
              {"tag", "Filesystem"},
              {"rules",
               json::array({json::array(
                   {"Include", {{"path", source}, {"target", "docs"}, {"mask", "*.tmp"}}})})}}})}});

  // The first start: the database and the jobs are taken over; the settings wait for their key,
  // which nobody could be asked for.
  ProgramResult first = run({"config", "set", "legacy-key"}, legacy_key + "\n");
  ASSERT_EQ(first.status, 0) << first.err << logs();
  for (const char* line :
       {"brenvik: Converted the file database of an earlier version: 1 bucket, 2 file records\n",
        "brenvik: The settings of an earlier version (settings.xml) were not imported: nobody "
        "gave the key it was saved with. ",
        "brenvik: Imported 1 backup job of an earlier version (backups.xml)\n",
        "brenvik: Imported the settings of an earlier version (settings.xml)\n"}) {
    EXPECT_NE(first.err.find(line), std::string::npos) << line << "\n" << first.err;
  }
  EXPECT_FALSE(exists(settings + "/settings.xml"));
  EXPECT_FALSE(exists(settings + "/backups.xml"));
  EXPECT_TRUE(exists(settings + "/logs/filedb-migrate.txt"));
  ProgramResult shown = run({"config", "show"});
  EXPECT_NE(shown.out.find("id: " + service_.keys.access_key + "\n"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("bucket: " + bucket_id + "\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("legacy-key: ********\n"), std::string::npos) << shown.out;

  // The earlier version spoke to the provider; here the settings are pointed at the local server.
  for (const std::vector<std::string>& setting :
       {std::vector<std::string>{"endpoint",
                                 "http://" + service_.host + ":" + std::to_string(service_.port)},
        {"path-style", "true"},
        {"signature", "v4"}}) {
    ASSERT_EQ(run({"config", "set", setting[0], setting[1]}).status, 0) << setting[0];
  }
  ProgramResult ran = run({"-j", "docs"});
  ASSERT_EQ(ran.status, 0) << ran.err << logs() << job_output();
  EXPECT_EQ(planned_copies(), 2u) << logs();
  ProgramResult listing = run({"ls", "/docs/"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("changed.txt"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("new.txt"), std::string::npos) << listing.out;
  EXPECT_EQ(listing.out.find("kept.txt"), std::string::npos) << "uploaded again\n" << listing.out;
  EXPECT_EQ(listing.out.find("scratch.tmp"), std::string::npos) << listing.out;
}

// A job whose source folder is a link to a folder (a linked ~/Documents), holding folders whose
// names differ only in case, backed up and restored whole; validate then finds the file database
// in line with the bucket, and after a key was deleted behind the program's back it drops that
// record, so the next run stores the file again.
TEST_P(StorageCommandsTest, ALinkedSourceWithCaseTwinsRoundTripsAndValidateKeepsTheRecordsTrue) {
  const std::string bucket_id = bucket_name("linked");
  s3::Bucket& bucket = s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string real = dir_ / "real";
  const std::map<std::string, std::string> files = {{"Docs/upper.txt", "upper"},
                                                    {"docs/lower.txt", "lower"},
                                                    {"docs/Lower.txt", "Lower"},
                                                    {"top.txt", content(70000, 3)}};
  for (const auto& [path, text] : files) {
    fs::create_directories(fs::path(real + "/" + path).parent_path());
    spit(real + "/" + path, text);
  }
  fs::create_directory_symlink(real, dir_ / "linked");
  ProgramResult added =
      run({"job", "add", "Linked", dir_ / "linked", "--target", "/linked", "--propagate-deletes"});
  ASSERT_EQ(added.status, 0) << added.err;

  ProgramResult backup = run({"-j", "Linked"});
  ASSERT_EQ(backup.status, 0) << logs() << job_output();
  const std::string dest = dir_ / "restored";
  ProgramResult restored = run({"restore", "/linked/", dest});
  ASSERT_EQ(restored.status, 0) << restored.err << logs();
  EXPECT_EQ(read_tree(dest + "/linked"), files);

  ProgramResult validated = run({"validate"});
  ASSERT_EQ(validated.status, 0) << validated.err;
  EXPECT_EQ(validated.out, "Checked 4 folders and 4 files: the file database matches the target\n");

  bucket.DELETE("linked/docs/lower.txt");
  validated = run({"validate"});
  ASSERT_EQ(validated.status, 0) << validated.err;
  EXPECT_NE(validated.out.find("0 records added"), std::string::npos) << validated.out;
  EXPECT_NE(validated.out.find("1 record removed"), std::string::npos) << validated.out;
  const size_t copies_before = planned_copies();
  ASSERT_EQ(run({"-j", "Linked"}).status, 0) << logs() << job_output();
  EXPECT_EQ(planned_copies(), copies_before + 1) << logs();
  EXPECT_NE(run({"ls", "/linked/docs/"}).out.find("lower.txt"), std::string::npos);
}

// A file above the multipart threshold goes up in parts through a job run and comes back whole;
// no record of an unfinished upload stays behind, and the next run sends nothing.
TEST_P(StorageCommandsTest, AFileAboveTheMultipartThresholdGoesInPartsAndRestores) {
  const std::string bucket_id = bucket_name("parts");
  s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  // Without compression the stored body keeps the file's size: 17 MiB make three 8-MiB parts.
  ASSERT_EQ(run({"config", "set", "compress", "no"}).status, 0);
  ASSERT_EQ(run({"config", "set", "multipart-threshold", "5242880"}).status, 0);
  const std::string source = dir_ / "source";
  fs::create_directories(source);
  const std::map<std::string, std::string> files = {{"big.bin", content(17 * 1024 * 1024 + 5, 3)},
                                                    {"small.txt", "small"}};
  for (const auto& [name, text] : files) spit(source + "/" + name, text);
  ASSERT_EQ(run({"job", "add", "Parts", source, "--target", "/parts"}).status, 0);

  ASSERT_EQ(run({"-j", "Parts"}).status, 0) << logs() << job_output();
  const std::string text = logs();
  size_t parts = 0;
  for (size_t at = 0; (at = text.find("partNumber=", at)) != std::string::npos; ++at) ++parts;
  EXPECT_EQ(parts, 3u) << text;
  const std::string records = dir_ / "xdg/Brenvik/uploads";
  EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records));

  const std::string dest = dir_ / "restored";
  ProgramResult restored = run({"restore", "/parts/", dest});
  ASSERT_EQ(restored.status, 0) << restored.err << logs();
  EXPECT_EQ(read_tree(dest + "/parts"), files);

  const size_t copies = planned_copies();
  ASSERT_EQ(run({"-j", "Parts"}).status, 0) << logs() << job_output();
  EXPECT_EQ(planned_copies(), copies) << "nothing changed";
}

// Symbolic links inside a source tree lead out of it: none is followed, to a file or to a folder,
// and a file swapped for a link between two runs is not read through the link either. Only what
// really lies in the tree is stored.
TEST_P(StorageCommandsTest, LinksInsideASourceAreNeitherFollowedNorStored) {
  const std::string bucket_id = bucket_name("links");
  s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string outside = dir_ / "outside";
  fs::create_directories(outside + "/folder");
  spit(outside + "/secret.txt", "not to be stored");
  spit(outside + "/folder/deep.txt", "not to be stored either");
  const std::string source = dir_ / "source";
  fs::create_directories(source + "/sub");
  spit(source + "/own.txt", "own");
  spit(source + "/sub/inner.txt", "inner");
  fs::create_symlink(outside + "/secret.txt", source + "/file_link");
  fs::create_directory_symlink(outside + "/folder", source + "/folder_link");
  fs::create_symlink(outside + "/missing", source + "/dangling");
  ASSERT_EQ(
      run({"job", "add", "Links", source, "--target", "/links", "--propagate-deletes"}).status, 0);

  run({"-j", "Links"});
  ProgramResult listing = run({"ls", "/links/"});
  ASSERT_EQ(listing.status, 0) << listing.err << logs();
  EXPECT_EQ(listed_names(listing.out), (std::set<std::string>{"own.txt", "sub/"})) << logs();

  // own.txt becomes a link to the secret: the next run drops it rather than storing the secret.
  fs::remove(source + "/own.txt");
  fs::create_symlink(outside + "/secret.txt", source + "/own.txt");
  run({"-j", "Links"});
  const std::string dest = dir_ / "restored";
  ProgramResult restored = run({"restore", "/links/", dest});
  ASSERT_EQ(restored.status, 0) << restored.err << logs();
  EXPECT_EQ(read_tree(dest + "/links"),
            (std::map<std::string, std::string>{{"sub/inner.txt", "inner"}}));
}

// A job run whose source lost most of its files (a folder emptied by mistake) deletes nothing,
// says so, fails and is recorded as incomplete; one run with the limit lifted carries the
// deletions over, and so does every run once the job's limit is set off.
TEST_P(StorageCommandsTest, AJobRunBeyondTheDeletionLimitDeletesNothingAndFails) {
  if (!on_local_v4()) {
    GTEST_SKIP() << "job mode's handling of the limit is checked once, against the local server";
  }
  const std::string bucket_id = bucket_name("limit");
  s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string source = dir_ / "source";
  fs::create_directories(source + "/photos");
  for (const char* name : {"keep.txt", "photos/a.jpg", "photos/b.jpg", "photos/c.jpg"}) {
    spit(source + "/" + name, name);
  }
  ASSERT_EQ(
      run({"job", "add", "Guard", source, "--target", "/guard", "--propagate-deletes"}).status, 0);
  ASSERT_EQ(run({"-j", "Guard"}).status, 0) << logs() << job_output();
  auto photos = [&] {
    ProgramResult listing = run({"ls", "/guard/photos/"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    return listed_names(listing.out);
  };
  ASSERT_EQ(photos(), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));

  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) fs::remove(source + "/photos/" + name);
  ProgramResult held = run({"-j", "Guard"});
  EXPECT_EQ(held.status, 1) << logs() << job_output();
  const std::string note =
      "Deletions held back: the run would delete 3 of 4 stored files (75%), more than the job's "
      "limit of 50%. Nothing was deleted. Check the job's source folders, or raise the limit in "
      "the job's settings.";
  EXPECT_NE(logs().find(note), std::string::npos) << logs();
  EXPECT_NE(job_output().find(note), std::string::npos) << job_output();
  EXPECT_EQ(photos(), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  const std::string runs = slurp(dir_ / "xdg/Brenvik/runs.json");
  EXPECT_NE(runs.find("\"incomplete\""), std::string::npos) << runs;

  ProgramResult lifted = run({"-j", "Guard", "--lift-deletion-limit"});
  EXPECT_EQ(lifted.status, 0) << logs() << job_output();
  EXPECT_EQ(photos(), std::set<std::string>{});

  // Off for good: the next emptied folder goes at once.
  fs::create_directories(source + "/more");
  spit(source + "/more/d.txt", "d");
  ASSERT_EQ(run({"-j", "Guard"}).status, 0) << logs() << job_output();
  ProgramResult off = run({"job", "set", "guard", "deletion-limit", "off"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "Guard: deletion limit off\n");
  fs::remove(source + "/more/d.txt");
  fs::remove(source + "/keep.txt");
  EXPECT_EQ(run({"-j", "Guard"}).status, 0) << logs() << job_output();
  ProgramResult top = run({"ls", "/guard/"});
  EXPECT_EQ(listed_names(top.out).count("keep.txt"), 0u) << top.out;
}

// The same bucket name at another service is another bucket: after the settings point there, the
// records of the first one must not pass for it. Validate finds it empty, and the next run stores
// every file there.
TEST_P(StorageCommandsTest, AnotherServiceStartsFromItsOwnRecords) {
  const std::string bucket_id = bucket_name("moved");
  s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string source = dir_ / "source";
  for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) {
    fs::create_directories(fs::path(source + "/" + name).parent_path());
    spit(source + "/" + name, name);
  }
  ASSERT_EQ(run({"job", "add", "Moved", source, "--target", "/moved"}).status, 0);
  ASSERT_EQ(run({"-j", "Moved"}).status, 0) << logs() << job_output();
  ASSERT_EQ(planned_copies(), 3u);
  ASSERT_EQ(run({"-j", "Moved"}).status, 0) << logs() << job_output();
  ASSERT_EQ(planned_copies(), 3u) << "nothing changed";

  // The other kind of service, with an empty bucket of the same name.
  const Service other_kind =
      GetParam().service == Service::kLocal ? Service::kGateway : Service::kLocal;
  ServiceAccess other = Services::get(other_kind);
  {
    vesk::aws::S3Endpoint endpoint = s3::S3::get()->endpoint();
    endpoint.host = other.host;
    endpoint.port = other.port;
    vesk::context::StateScope scope(vesk::context::State::get()->child());
    vesk::aws::AwsCredentials::activate(other.keys.access_key, other.keys.secret_key);
    s3::S3::activate(false, endpoint);
    s3::Bucket::create(bucket_id);
  }
  point_at(other);
  ProgramResult validated = run({"validate"});
  ASSERT_EQ(validated.status, 0) << validated.err;
  EXPECT_EQ(validated.out, "Checked 1 folder and 0 files: the file database matches the target\n");
  ASSERT_EQ(run({"-j", "Moved"}).status, 0) << logs() << job_output();
  EXPECT_EQ(planned_copies(), 6u) << "every file is stored at the new service";
  ProgramResult listing = run({"ls", "/moved/"});
  EXPECT_EQ(listed_names(listing.out), (std::set<std::string>{"a.txt", "b.txt", "sub/"}));
}

// Names holding a control character can't travel in listings (XML 1.0): the run skips each of
// them, says which, and exits 1; what it did store lists and restores.
TEST_P(StorageCommandsTest, NamesWithControlCharactersAreSkippedAndTheRestRestores) {
  const std::string bucket_id = bucket_name("control");
  s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string source = dir_ / "source";
  fs::create_directories(source);
  std::vector<std::string> skipped_names;  // as the log shows them
  for (int c = 0x01; c <= 0x7f; c = c == 0x1f ? 0x7f : c + 1) {
    spit(source + "/c" + std::string(1, static_cast<char>(c)) + ".txt", "control");
    const char hex[] = {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15], '\0'};
    const std::string shown = c == '\t'   ? "\\t"
                              : c == '\n' ? "\\n"
                              : c == '\r' ? "\\r"
                                          : std::string("\\x") + hex;
    skipped_names.push_back("c" + shown + ".txt");
  }
  spit(source + "/normal.txt", "normal");
  ASSERT_EQ(run({"job", "add", "Control", source, "--target", "/control"}).status, 0);

  ProgramResult backup = run({"-j", "Control"});
  EXPECT_EQ(backup.status, 1) << "a run that left files out is not a good run";
  const std::string log = logs();
  for (const std::string& name : skipped_names) {
    EXPECT_NE(log.find("Skipping " + source + "/" + name + ": the name holds a control character"),
              std::string::npos)
        << name;
  }
  // Without a terminal the run's summary goes to stdout.txt.
  EXPECT_NE(slurp(dir_ / "xdg/Brenvik/stdout.txt").find("Finished, 32 items skipped"),
            std::string::npos);

  ProgramResult listing = run({"ls", "/control/"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listed_names(listing.out), std::set<std::string>{"normal.txt"});
  ProgramResult restored = run({"restore", "/control/", dir_ / "restored"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(read_tree(dir_ / "restored/control"),
            (std::map<std::string, std::string>{{"normal.txt", "normal"}}));
}

// One object that can't be decoded among twenty: the restore brings back the nineteen others,
// names the broken one, and exits 1.
TEST_P(StorageCommandsTest, ARestoreGoesOnPastABrokenObjectAndNamesIt) {
  const std::string bucket_id = bucket_name("broken");
  s3::Bucket& bucket = s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string source = dir_ / "source";
  fs::create_directories(source);
  std::map<std::string, std::string> expected;
  for (int i = 1; i <= 20; ++i) {
    const std::string name = vesk::format("f%d.txt", i);
    spit(source + "/" + name, content(1000 + i, i));
    if (i != 7) expected[name] = content(1000 + i, i);
  }
  ASSERT_EQ(run({"job", "add", "Twenty", source, "--target", "/twenty"}).status, 0);
  ASSERT_EQ(run({"-j", "Twenty"}).status, 0) << logs() << job_output();
  // Damaged behind the program's back: the metadata promises bzip2, the body is not.
  bucket.PUT("twenty/f7.txt", std::string("this is not a bzip2 stream"),
             {{"x-amz-meta-stream-format", "bnvk-v2"}, {"x-amz-meta-compression", "bz2"}});

  ProgramResult restored = run({"restore", "/twenty/", dir_ / "restored"});
  EXPECT_EQ(restored.status, 1);
  EXPECT_NE(restored.err.find("skipped /twenty/f7.txt: "), std::string::npos) << restored.err;
  EXPECT_NE(restored.err.find("1 file(s) could not be restored"), std::string::npos)
      << restored.err;
  EXPECT_EQ(read_tree(dir_ / "restored/twenty"), expected);
}

// One byte changed in a stored object, encrypted or not (no compression: nothing else notices),
// is found by verify and by restore, which names the file and keeps what it would have replaced;
// an object written without a tag, as earlier copies are, passes and restores. Verify checks a
// sample when asked, and exits 0 only when everything it checked is sound.
TEST_P(StorageCommandsTest, VerifyAndRestoreFindAChangedByteAndPassWhatIsSound) {
  const std::string bucket_id = bucket_name("verify");
  s3::Bucket& bucket = s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  ASSERT_EQ(run({"config", "set", "compress", "no"}).status, 0);
  const std::string source = dir_ / "source";
  fs::create_directories(source);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) spit(source + "/" + name, content(3000, 5));
  for (const char* encrypt : {"yes", "no"}) {
    const std::string name = std::string(encrypt) == "yes" ? "Enc" : "Plain";
    ASSERT_EQ(run({"config", "set", "encrypt", encrypt}).status, 0);
    ASSERT_EQ(run({"job", "add", name, source, "--target", "/" + name}).status, 0);
    ASSERT_EQ(run({"-j", name}).status, 0) << logs() << job_output();
  }
  ProgramResult sound = run({"verify"});
  EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
  EXPECT_NE(sound.out.find("OK      /Enc/b.txt\n"), std::string::npos) << sound.out;
  EXPECT_NE(sound.out.find("Checked 6 of 6 stored files"), std::string::npos) << sound.out;
  ProgramResult sample = run({"verify", "/Plain/", "--sample", "50%"});
  EXPECT_EQ(sample.status, 0) << sample.err;
  EXPECT_NE(sample.out.find("Checked 2 of 3 stored files"), std::string::npos) << sample.out;

  for (const char* key : {"Enc/b.txt", "Plain/b.txt"}) {
    s3::Object stored(bucket, key);
    std::string body = stored.iter_data()->read(-1);
    vesk::http::Headers headers;
    for (const auto& [entry, value] : stored.metadata) {
      if (entry != "__path__") headers["x-amz-meta-" + entry] = value;
    }
    body[1000] = static_cast<char>(body[1000] ^ 0x40);
    bucket.PUT(key, body, headers);
  }
  bucket.PUT("Plain/older.txt", std::string("written before tags"),
             {{"x-amz-meta-stream-format", "bnvk-v2"}});

  ProgramResult found = run({"verify"});
  EXPECT_EQ(found.status, 1);
  for (const char* path : {"/Enc/b.txt", "/Plain/b.txt"}) {
    EXPECT_NE(found.out.find(std::string("FAILED  ") + path +
                             ": Stored object '" + std::string(path).substr(1) +
                             "': its content doesn't match its integrity tag"),
              std::string::npos)
        << found.out;
  }
  EXPECT_NE(found.out.find("OK      /Plain/older.txt (no integrity tag)\n"), std::string::npos)
      << found.out;
  EXPECT_NE(found.out.find("Checked 7 of 7 stored files"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("5 OK, 2 failed. 1 without an integrity tag. 1 not in the file "
                           "database."),
            std::string::npos)
      << found.out;

  const std::string dest = dir_ / "restored";
  fs::create_directories(dest + "/Enc");
  spit(dest + "/Enc/b.txt", "the local copy");
  for (const char* folder : {"/Enc/", "/Plain/"}) {
    ProgramResult restored = run({"restore", folder, dest});
    EXPECT_EQ(restored.status, 1) << restored.err;
    EXPECT_NE(restored.err.find(std::string("skipped ") + folder + "b.txt: "), std::string::npos)
        << restored.err;
  }
  EXPECT_EQ(read_tree(dest + "/Enc"),
            (std::map<std::string, std::string>{
                {"a.txt", content(3000, 5)}, {"b.txt", "the local copy"}, {"c.txt", content(3000, 5)}}));
  EXPECT_EQ(read_tree(dest + "/Plain"),
            (std::map<std::string, std::string>{{"a.txt", content(3000, 5)},
                                                {"c.txt", content(3000, 5)},
                                                {"older.txt", "written before tags"}}));
}

// Job runs killed (SIGKILL) at random moments over a tree that changes between runs: after each,
// the file database passes SQLite's integrity check and the settings file is whole; the run after
// the last kill ends complete, verify finds every stored file sound, and a restore gives back the
// source tree, deletions carried over included. The figures go to the test's output.
TEST_P(StorageCommandsTest, KilledRunsLeaveSoundStateAndTheNextRunCatchesUp) {
  if (!on_local_v4()) {
    GTEST_SKIP() << "the kill campaign runs once, against the local server";
  }
  const std::string bucket_id = bucket_name("killed");
  s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string source = dir_ / "source";
  std::mt19937 random(20261217);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  int made = 0;
  auto write_file = [&] {
    const std::string path =
        source + vesk::format("/d%d/f%d.bin", pick(0, 4), made++);
    fs::create_directories(fs::path(path).parent_path());
    spit(path, content(static_cast<size_t>(pick(1, 400)) * 1000, pick(0, 1000)));
  };
  for (int i = 0; i < 30; ++i) write_file();
  ASSERT_EQ(run({"job", "add", "Killed", source, "--target", "/killed", "--propagate-deletes"})
                .status,
            0);
  ASSERT_EQ(run({"job", "set", "Killed", "deletion-limit", "off"}).status, 0);

  const std::string settings = dir_ / "xdg/Brenvik";
  int killed = 0;
  int finished = 0;
  int changed = 0;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Some files changed, some new, one gone.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (int i = 0; i < 8; ++i) {
      spit(files[static_cast<size_t>(pick(0, static_cast<int>(files.size()) - 1))],
           content(static_cast<size_t>(pick(1, 300)) * 1000, pick(0, 1000)));
    }
    fs::remove(files[static_cast<size_t>(pick(0, static_cast<int>(files.size()) - 1))]);
    write_file();
    write_file();
    changed += 11;

    // From start-up (reading the settings, opening the database) to the last uploads.
    const double kill_after = pick(30, 900) / 1000.0;
    const auto start = std::chrono::steady_clock::now();
    bool sent = false;
    boot_tests::ProgramRun job;
    job.args = {"-j", "Killed"};
    job.env = {{"XDG_CONFIG_HOME", dir_ / "xdg"}, {"HOME", dir_ / "home"}};
    job.while_running = [&](pid_t pid) {
      const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - start;
      if (ran.count() < kill_after) return false;
      sent = ::kill(pid, SIGKILL) == 0;
      return true;
    };
    ProgramResult result = boot_tests::run_program(job);
    ASSERT_FALSE(result.timed_out);
    if (sent && result.status == -1) {
      ++killed;
    } else {
      ++finished;
    }
    // The settings file is whole JSON, and the file database sound.
    EXPECT_TRUE(nlohmann::json::accept(slurp(settings + "/config.json")));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((settings + "/filedb.db").c_str(), &db, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    std::string check;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] ? values[0] : "";
          return 0;
        },
        &check, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(check, "ok");
  }
  std::cout << vesk::format("[ campaign ] %d runs: %d killed, %d ended before their kill; %d file "
                            "changes\n",
                            kRounds, killed, finished, changed);
  EXPECT_GE(killed, kRounds / 2) << "most runs are to be killed";

  ProgramResult last = run({"-j", "Killed"});
  ASSERT_EQ(last.status, 0) << logs() << job_output();
  ProgramResult verify = run({"verify", "/killed/"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  const std::string dest = dir_ / "restored";
  ProgramResult restored = run({"restore", "/killed/", dest});
  ASSERT_EQ(restored.status, 0) << restored.err;
  const auto expected = read_tree(source);
  EXPECT_EQ(tree_differences(read_tree(dest + "/killed"), expected), "");
  std::cout << vesk::format("[ campaign ] %d files compared after the last run\n",
                            expected.size());
}

// A backup and a restore through a proxy that breaks two of three connections (requests
// dropped unanswered, connections reset or cut in the middle of an answer, 503 and 500 answers,
// stalls, a slow link): each run retries or skips, says the truth in its exit status, and nothing wrong is
// stored or written. What the backup stored verifies sound and restores byte for byte; what the
// restore wrote is whole, and whatever it could not write is named.
TEST_P(StorageCommandsTest, NetworkFaultsAreRetriedOrReportedAndNothingWrongIsKept) {
  if (!on_local_v4()) {
    GTEST_SKIP() << "the network faults are injected once, against the local server";
  }
  const std::string bucket_id = bucket_name("faults");
  s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string source = dir_ / "source";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 24; ++i) {
    files[vesk::format("d%d/f%d.bin", i % 3, i)] = content(static_cast<size_t>(1 + i * 13) * 1000, i);
  }
  for (const auto& [name, text] : files) {
    fs::create_directories(fs::path(source + "/" + name).parent_path());
    spit(source + "/" + name, text);
  }
  ASSERT_EQ(run({"job", "add", "Faults", source, "--target", "/faults"}).status, 0);

  const testing_support::Fault kinds[] = {
      testing_support::Fault::kDrop,        testing_support::Fault::kReset,
      testing_support::Fault::kTruncate,    testing_support::Fault::kServerError,
      testing_support::Fault::kStall,       testing_support::Fault::kInternalError,
      testing_support::Fault::kSlow};
  std::mt19937 random(1217);
  std::mutex random_mutex;
  int faulted = 0;
  testing_support::FaultProxy proxy(service_.port, [&](int connection) {
    std::lock_guard lock(random_mutex);
    // Pooled connections carry many requests: most connections fail somewhere in their traffic,
    // so that new ones keep being made and every kind of fault comes round.
    if (connection % 3 == 2) return testing_support::FaultPlan{};
    const auto kind = kinds[static_cast<size_t>(faulted++) % std::size(kinds)];
    return testing_support::FaultPlan{
        kind, std::uniform_int_distribution<std::int64_t>(200, 20000)(random)};
  });
  const std::string direct = "http://" + service_.host + ":" + std::to_string(service_.port);
  const std::string faulty = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto through = [&](const std::string& endpoint) {
    ASSERT_EQ(run({"config", "set", "endpoint", endpoint}).status, 0);
  };

  through(faulty);
  ProgramResult backup = run({"-j", "Faults"});
  if (backup.status != 0) {
    // Skipped files are named, and a run without faults catches up.
    EXPECT_EQ(backup.status, 1) << logs() << job_output();
    EXPECT_NE(logs().find("Skipped"), std::string::npos) << logs();
    through(direct);
    ASSERT_EQ(run({"-j", "Faults"}).status, 0) << logs() << job_output();
  }
  through(direct);
  ProgramResult verify = run({"verify", "/faults/"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find(vesk::format("Checked %d of %d stored files", files.size(),
                                         files.size())),
            std::string::npos)
      << verify.out;

  through(faulty);
  const std::string dest = dir_ / "restored";
  ProgramResult restored = run({"restore", "/faults/", dest});
  const auto back = fs::exists(dest + "/faults") ? read_tree(dest + "/faults")
                                                 : std::map<std::string, std::string>{};
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    auto it = back.find(name);
    if (it != back.end()) {
      EXPECT_EQ(it->second, text) << "a restored file is whole";
    } else {
      EXPECT_NE(restored.err.find("skipped /faults/" + name), std::string::npos) << restored.err;
    }
  }
  EXPECT_EQ(restored.status == 0, back.size() == files.size()) << restored.err;
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
        << "no partial file left: " << entry.path();
  }
  std::string figures;
  for (const auto& [kind, count] : proxy.injected()) {
    figures += vesk::format(" %s: %d;", testing_support::fault_name(kind), count);
  }
  std::cout << vesk::format("[ faults ] %d connections, faults injected:%s backup exit %d, "
                            "restore exit %d, %d of %d files restored\n",
                            proxy.connections(), figures, backup.status, restored.status,
                            back.size(), files.size());
  int struck = 0;
  for (const auto& [kind, count] : proxy.injected()) struck += count;
  EXPECT_GE(struck, 4) << "faults of several kinds struck";
}

// Places in the destination that can't be made: a folder whose name is too long for the local
// file system, and a link to a folder outside planted where a folder goes. Each is named, nothing
// is written through the link, and everything else is restored.
TEST_P(StorageCommandsTest, ARestoreGoesOnPastFoldersItCantMakeAndNeverWritesThroughALink) {
  const std::string bucket_id = bucket_name("places");
  s3::Bucket& bucket = s3::Bucket::create(bucket_id);
  configure(bucket_id, kPassword);
  const std::string source = dir_ / "source";
  fs::create_directories(source + "/sub");
  spit(source + "/a.txt", "a");
  spit(source + "/sub/b.txt", "b");
  ASSERT_EQ(run({"job", "add", "Places", source, "--target", "/places"}).status, 0);
  ASSERT_EQ(run({"-j", "Places"}).status, 0) << logs() << job_output();
  // Object keys may hold segments of up to 1,024 bytes; local names end at 255. (The local server
  // keeps objects as files, so only the gateway can hold such a key.)
  const bool long_names = GetParam().service == Service::kGateway;
  const std::string long_name(300, 'n');
  if (long_names) bucket.PUT("places/" + long_name + "/c.txt", std::string("c"));
  const std::string restored = dir_ / "restored";
  const std::string elsewhere = dir_ / "elsewhere";
  fs::create_directories(restored + "/places");
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, restored + "/places/sub");

  ProgramResult result = run({"restore", "/places/", restored});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("skipped /places/sub/"), std::string::npos) << result.err;
  if (long_names) {
    EXPECT_NE(result.err.find("skipped /places/" + long_name + "/"), std::string::npos)
        << result.err;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through the planted link";
  EXPECT_EQ(slurp(restored + "/places/a.txt"), "a");
}

// What only the RADOS Gateway can show: credentials that may only read, and keys holding control
// characters (the local server ignores "encoding-type=url", and XML 1.0 can't carry them).
class GatewayCommandsTest : public StorageCommandsTest {};

// A bucket written by other tools has no folder markers, and credentials that may only read can't
// add them. Reading goes on all the same: `ls` and a restore work, each run says once that a
// marker could not be written, and nothing is written.
TEST_P(GatewayCommandsTest, ReadOnlyCredentialsListAndRestoreABucketWithoutMarkers) {
  const std::string bucket_id = bucket_name("read-only");
  s3::Bucket& bucket = s3::Bucket::create(bucket_id);
  auto view = vesk::aws::s3fs::S3Filesystem::create(bucket, {});
  const std::string a = content(5000, 3), b = content(300, 5);
  vesk::iterstreams::BytesStream a_stream(a), b_stream(b);
  view->write_from_stream("/docs/a.txt", a_stream);
  view->write_from_stream("/docs/sub/b.txt", b_stream);
  auto stored_keys = [&bucket] {
    std::vector<std::string> keys;
    for (const s3::Object& object : bucket.list_objects().objects) keys.push_back(object.key());
    return keys;
  };
  const std::vector<std::string> files = {"docs/a.txt", "docs/sub/b.txt"};
  ASSERT_EQ(stored_keys(), files) << "no markers";

  ServiceAccess reader = service_;
  try {
    reader.keys = Services::gateway_read_only_keys();
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  point_at(reader);
  ASSERT_EQ(run({"config", "set", "bucket", bucket_id}).status, 0);
  auto refusals = [this] {
    const std::string text = logs();
    size_t count = 0;
    const std::string line = "WARNING-vesk.aws.s3fs: Could not write the missing folder marker";
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at) ++count;
    return count;
  };

  ProgramResult listing = run({"ls", "/docs/"});
  ASSERT_EQ(listing.status, 0) << listing.err << logs();
  EXPECT_EQ(listed_names(listing.out), (std::set<std::string>{"a.txt", "sub/"})) << listing.out;
  EXPECT_EQ(refusals(), 1u) << logs();

  const std::string dest = dir_ / "restored";
  ProgramResult restored = run({"restore", "/docs/", dest});
  ASSERT_EQ(restored.status, 0) << restored.err << logs();
  EXPECT_EQ(slurp(dest + "/docs/a.txt"), a);
  EXPECT_EQ(slurp(dest + "/docs/sub/b.txt"), b);
  EXPECT_EQ(refusals(), 2u) << "once per run, for two folders without a marker\n" << logs();
  EXPECT_EQ(stored_keys(), files);
}

// XML 1.0 can't carry control characters: listings ask for URL-encoded keys, so a key holding one
// lists like any other under both signatures, also as the marker a page starts after and in a
// common prefix.
TEST_P(GatewayCommandsTest, KeysWithControlCharactersList) {
  const std::string bucket_id = bucket_name("control");
  s3::Bucket& bucket = s3::Bucket::create(bucket_id);
  std::vector<std::string> keys = {"ctl/a b+c", "ctl/a\x01z", "ctl/d\x1f/e%41", "ctl/f\x7f/g"};
  for (const std::string& key : keys) s3::PUT(&bucket, key, std::string("x"));
  std::sort(keys.begin(), keys.end());

  std::vector<std::string> listed;
  for (const s3::Object& object : bucket.list_objects("ctl/").objects) {
    listed.push_back(object.key());
  }
  EXPECT_EQ(listed, keys);

  // One key per page: every page after the first starts after a decoded key.
  std::vector<std::string> paged;
  std::string marker;
  for (size_t pages = 0; pages <= keys.size(); ++pages) {
    s3::ObjectPage page = bucket.list_objects_partial("ctl/", "", marker, 1);
    for (const s3::Object& object : page.objects) paged.push_back(object.key());
    if (!page.next_marker) break;
    marker = *page.next_marker;
  }
  EXPECT_EQ(paged, keys);

  s3::ObjectListing folders = bucket.list_objects("ctl/", "/");
  EXPECT_EQ(folders.prefixes, (std::vector<std::string>{"ctl/d\x1f/", "ctl/f\x7f/"}));
  ASSERT_EQ(folders.objects.size(), 2u);
  EXPECT_EQ(folders.objects[0].key(), "ctl/a\x01z");
  EXPECT_EQ(folders.objects[1].key(), "ctl/a b+c");

  configure(bucket_id, kPassword);
  ProgramResult listing = run({"ls", "/ctl/"});
  ASSERT_EQ(listing.status, 0) << listing.err << logs();
  EXPECT_EQ(listed_names(listing.out).size(), 4u) << listing.out;
  EXPECT_EQ(listed_names(listing.out).count("a b+c"), 1u) << listing.out;
}

// Keys another tool may have stored: "..", ".", empty segments, a leading "/", a name longer than
// a local file name may be, names that differ only in case, a backslash. A restore writes every
// file it takes inside the destination, names each key it leaves out, and counts what it could not
// write; nothing appears outside the destination.
TEST_P(GatewayCommandsTest, HostileKeysRestoreInsideTheDestinationOrAreNamed) {
  const std::string bucket_id = bucket_name("hostile");
  s3::Bucket& bucket = s3::Bucket::create(bucket_id);
  const std::string long_name(300, 'n');
  const struct {
    std::string key;
    std::optional<std::string> restored;  // where it lands below the destination, if anywhere
  } cases[] = {
      {"h/ok.txt", "h/ok.txt"},          {"h/Case.txt", "h/Case.txt"},
      {"h/case.txt", "h/case.txt"},      {"h/back\\..\\slash.txt", "h/back\\..\\slash.txt"},
      {"h/../escape.txt", std::nullopt}, {"h/sub/../../escape2.txt", std::nullopt},
      {"h/./dot.txt", std::nullopt},     {"h//empty.txt", std::nullopt},
      {"h/" + long_name, std::nullopt},
  };
  for (const auto& c : cases) s3::PUT(&bucket, c.key, "body of " + c.key);
  std::vector<std::string> stored;
  for (const s3::Object& object : bucket.list_objects("h/").objects) stored.push_back(object.key());
  ASSERT_EQ(stored.size(), std::size(cases)) << "the service keeps every key as it was given";

  configure(bucket_id, kPassword);
  const std::string dest = dir_ / "out/dest";
  fs::create_directories(dest);
  ProgramResult restored = run({"restore", "/h/", dest});
  EXPECT_EQ(restored.status, 1) << "a name too long for the disk is counted\n"
                                << restored.err << logs();
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) {
    if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), dest).string());
  }
  std::set<std::string> expected;
  for (const auto& c : cases) {
    if (!c.restored) continue;
    expected.insert(*c.restored);
    EXPECT_EQ(slurp(dest + "/" + *c.restored), "body of " + c.key);
  }
  EXPECT_EQ(found, expected);
  const std::string text = logs();
  for (const char* left_out : {"whose name is '.' or '..'", "whose name has an empty part"}) {
    EXPECT_NE(text.find(left_out), std::string::npos) << left_out << "\n" << text;
  }
  EXPECT_NE(restored.err.find(long_name.substr(0, 50)), std::string::npos) << restored.err;
}

INSTANTIATE_TEST_SUITE_P(BothSignatures, GatewayCommandsTest,
                         ::testing::Values(Setup{Service::kGateway, SignatureVersion::kV2},
                                           Setup{Service::kGateway, SignatureVersion::kV4}),
                         [](const auto& info) { return setup_name(info.param); });

INSTANTIATE_TEST_SUITE_P(TwoServicesBothSignatures, StorageCommandsTest,
                         ::testing::Values(Setup{Service::kLocal, SignatureVersion::kV2},
                                           Setup{Service::kLocal, SignatureVersion::kV4},
                                           Setup{Service::kGateway, SignatureVersion::kV2},
                                           Setup{Service::kGateway, SignatureVersion::kV4}),
                         [](const auto& info) { return setup_name(info.param); });

// A server whose certificate fails the check shows the same certificate on every attempt: `ls`
// fails at once, saying why, where retrying would take minutes.
TEST(StorageCommandsTls, AnUntrustedCertificateFailsWithinSeconds) {
  testing_support::TestCa untrusted;
  testing_support::ScriptServer server(
      testing_support::tls_transport(untrusted.issue("DNS:localhost")));
  testing_support::TempDir dir;
  auto run = [&dir](std::vector<std::string> args, std::string input = "") {
    boot_tests::ProgramRun run;
    run.args = std::move(args);
    run.input = std::move(input);
    run.env = {{"XDG_CONFIG_HOME", dir.path() + "/xdg"}, {"HOME", dir.path() + "/home"}};
    return boot_tests::run_program(run);
  };
  const std::vector<std::vector<std::string>> settings = {
      {"endpoint", "https://localhost:" + std::to_string(server.port())},
      {"path-style", "true"},
      {"id", "AKIDEXAMPLE"},
      {"bucket", "untrusted"},
  };
  for (const auto& setting : settings) {
    ProgramResult r = run({"config", "set", setting[0], setting[1]});
    ASSERT_EQ(r.status, 0) << setting[0] << ": " << r.err;
  }
  ASSERT_EQ(run({"config", "set", "secret"}, "secret\n").status, 0);

  const auto started = std::chrono::steady_clock::now();
  ProgramResult listing = run({"ls", "/"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(listing.status, 1);
  EXPECT_NE(listing.err.find("The server's certificate could not be verified: "), std::string::npos)
      << listing.err;
  EXPECT_NE(listing.err.find("(localhost)"), std::string::npos) << listing.err;
  // The first wait between attempts alone is five seconds.
  EXPECT_LT(seconds, 5) << listing.err;
}

}  // namespace
}  // namespace boot
