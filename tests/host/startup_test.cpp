/*
 * Runs host::run_host against bundles built in memory and checks which stages run, what is
 * reported and which exit status comes back. A test packs a start-up list into the CODE entry of a
 * bundle and gives it to a RecordingHost, whose callbacks stand in for the system and write down
 * each call. Inputs such as bundle and module_path must be set before run(), and the records are
 * read after it. The callbacks and stages capture the RecordingHost by address, so it has to stay
 * in place while run() is active.
 */
#include "host/startup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using host::HostState;
using host::StartupList;

// The span only views the string, so the text must outlive it and stay unchanged while it is in
// use.
std::span<const std::byte> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// A host whose system operations are recorded: the error boxes shown, the failures reported, the
// stages run (by the stages the tests register), whether the streams were made unbuffered.
struct RecordingHost {
  std::string bundle;
  std::string module_path = "/opt/brenvik/brenvik";
  std::vector<std::string> boxes;
  std::vector<std::string> reports;
  std::vector<std::string> ran;
  bool unbuffered = false;
  // The state given to the last of the stages "a" to "d" that ran; "fails" and "exits" don't store
  // it. Its bundle pointer is only compared with null after the run, not followed.
  HostState seen;

  host::HostSystem system() {
    host::HostSystem system;
    system.bundle_bytes = [this] { return bytes_of(bundle); };
    system.module_path = [this] {
      // An empty path signals failure and errno carries the reason, which start-up passes on as
      // the code of the error box.
      if (module_path.empty()) errno = ENAMETOOLONG;
      return module_path;
    };
    system.show_error_box = [this](int code, const std::string& text) {
      // Code and text are joined by one space, as in "36 Retrieving module name" where
      // ENAMETOOLONG is 36; the tests split at the first space.
      boxes.push_back(std::to_string(code) + " " + text);
    };
    system.make_streams_unbuffered = [this] { unbuffered = true; };
    system.report_failure = [this](const std::string& stage, const std::exception* error) {
      // The error is null when there is no exception to describe, as for a stage name the program
      // doesn't have.
      reports.push_back(stage + ": " + (error != nullptr ? error->what() : "(unknown)"));
    };
    return system;
  }

  // Stages "a" to "d": "fails" raises, "exits" asks for status 3, the others run.
  std::map<std::string, host::Stage> stages() {
    std::map<std::string, host::Stage> stages;
    for (const char* name : {"a", "b", "c", "d"}) {
      // The name is captured by value: it points to a string literal and stays valid after the
      // loop, while a reference to the loop variable would dangle.
      stages[name] = [this, name](const HostState& state) {
        ran.push_back(name);
        seen = state;
      };
    }
    stages["fails"] = [this](const HostState&) {
      ran.push_back("fails");
      throw std::runtime_error("no luck");
    };
    stages["exits"] = [this](const HostState&) {
      ran.push_back("exits");
      // An exit request travels as an exception but is no failure: it isn't reported, and its
      // status becomes the result.
      throw host::ExitRequest{3};
    };
    return stages;
  }

  // Builds an argument vector like the one main gets: writable strings, a closing null pointer
  // that argc doesn't count, and the program name first. The args are taken by value so that the
  // pointers into them hold until run_host returns.
  int run(std::vector<std::string> args = {"brenvik"}) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    host::HostSystem sys = system();
    return host::run_host(static_cast<int>(args.size()), argv.data(), stages(), sys);
  }
};

std::string bundle_with(const std::string& code) {
  return host::pack_bundle({{"CODE", code}, {"icons/up.png", "png"}});
}

std::string bundle_running(std::vector<std::string> stages, std::uint32_t flags = 0) {
  return bundle_with(host::write_startup_list(StartupList{flags, std::move(stages)}));
}

// A failed or unknown stage is reported and the next one still runs, with 255 as the final status.
// An exit request stops the list at once and its status wins over earlier failures: "fails",
// "exits", "c" gives one report and status 3, and "c" doesn't run.
TEST(StartupTest, StagesRunInOrderAndTheirOutcomesMakeTheStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> stages;
    int status;
    std::vector<std::string> ran;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"all pass", {"a", "b", "c"}, 0, {"a", "b", "c"}, {}},
      {"the second fails", {"a", "fails", "c"}, 255, {"a", "fails", "c"}, {"fails: no luck"}},
      {"two fail",
       {"fails", "b", "fails"},
       255,
       {"fails", "b", "fails"},
       {"fails: no luck", "fails: no luck"}},
      {"an exit request inside a stage", {"a", "exits", "c"}, 3, {"a", "exits"}, {}},
      {"a failure, then an exit request",
       {"fails", "exits", "c"},
       3,
       {"fails", "exits"},
       {"fails: no luck"}},
      {"a stage this program lacks", {"a", "zz", "c"}, 255, {"a", "c"}, {"zz: (unknown)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost recorder;
    recorder.bundle = bundle_running(c.stages);
    EXPECT_EQ(recorder.run(), c.status);
    EXPECT_EQ(recorder.ran, c.ran);
    EXPECT_EQ(recorder.reports, c.reports);
    // Failures of stages go to the report callback; the error box is kept for trouble in start-up
    // itself.
    EXPECT_TRUE(recorder.boxes.empty());
  }
}

TEST(StartupTest, StagesGetTheProgramsPathArgumentsAndBundle) {
  RecordingHost recorder;
  recorder.bundle = bundle_running({"a"});
  EXPECT_EQ(recorder.run({"brenvik", "-j", "Nightly", ""}), 0);
  EXPECT_EQ(recorder.seen.module_path, "/opt/brenvik/brenvik");
  // The program name is dropped, and an empty argument is passed on, not skipped.
  EXPECT_EQ(recorder.seen.args, (std::vector<std::string>{"-j", "Nightly", ""}));
  ASSERT_NE(recorder.seen.bundle, nullptr);
}

// A path the system won't give is shown, and start-up goes on with an empty one.
TEST(StartupTest, AnUnknownOwnPathIsShownAndStartUpGoesOn) {
  RecordingHost recorder;
  recorder.bundle = bundle_running({"a"});
  recorder.module_path.clear();
  EXPECT_EQ(recorder.run(), 0);
  EXPECT_EQ(recorder.boxes,
            (std::vector<std::string>{std::to_string(ENAMETOOLONG) + " Retrieving module name"}));
  EXPECT_EQ(recorder.ran, (std::vector<std::string>{"a"}));
  EXPECT_EQ(recorder.seen.module_path, "");
}

TEST(StartupTest, AnyFlagWordButZeroMakesTheStreamsUnbuffered) {
  // The top bit is among the values, so a test for a positive signed number or for the lowest bit
  // alone would be caught.
  for (std::uint32_t flags : {0u, 1u, 2u, 0x80000000u}) {
    SCOPED_TRACE(flags);
    RecordingHost recorder;
    recorder.bundle = bundle_running({"a"}, flags);
    EXPECT_EQ(recorder.run(), 0);
    EXPECT_EQ(recorder.unbuffered, flags != 0);
  }
}

// The list records the length of its payload, and reading must stop there and not at the end of
// the entry.
TEST(StartupTest, BytesAfterTheListAreNotRead) {
  std::string code = host::write_startup_list(StartupList{0, {"a", "b"}});
  code.append("\xff\xfe");  // not a stage name, but behind the payload
  RecordingHost recorder;
  recorder.bundle = bundle_with(code);
  EXPECT_EQ(recorder.run(), 0);
  EXPECT_EQ(recorder.ran, (std::vector<std::string>{"a", "b"}));
}

// No bundle, a damaged one, or no usable start-up list: the error box, status 255, nothing runs.
TEST(StartupTest, AMissingOrDamagedBundleEndsStartUpWithTheErrorBox) {
  std::string flipped = bundle_running({"a"});
  // One changed bit in the last byte must be noticed when the bundle is opened, and it counts as
  // damaged, not as missing.
  flipped[flipped.size() - 1] ^= 0x20;
  std::string long_header = host::write_startup_list(StartupList{0, {"a"}});
  long_header[4] = 9;  // the payload would be 9 bytes
  struct Case {
    const char* name;
    std::string bundle;
    std::string box;
  };
  // Nothing to find gives the "locate" text; something found but unusable gives the "load" text.
  // The three zero bytes need an explicit length, since a plain C string would end at the first of
  // them.
  const Case cases[] = {
      {"no bundle", "", "Could not locate script resource."},
      {"no start-up list", host::pack_bundle({{"icons/up.png", "png"}}),
       "Could not locate script resource."},
      {"a changed byte", flipped, "Could not load script resource."},
      {"a list shorter than its header", bundle_with(std::string("\0\0\0", 3)),
       "Could not load script resource."},
      {"a list shorter than it says", bundle_with(long_header), "Could not load script resource."},
      {"an empty list", bundle_with(host::write_startup_list(StartupList{})),
       "Could not load script resource."},
      {"a list that is no list", bundle_with(host::write_startup_list(StartupList{0, {"a\x01"}})),
       "Could not load script resource."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost recorder;
    recorder.bundle = c.bundle;
    EXPECT_EQ(recorder.run(), 255);
    EXPECT_TRUE(recorder.ran.empty());
    ASSERT_EQ(recorder.boxes.size(), 1u);
    const std::string& box = recorder.boxes[0];
    const bool missing = c.box == std::string("Could not locate script resource.");
    // The number before the first space is the error code: ENOENT when the bundle or list is
    // missing, EBADMSG when it is damaged. The message must end its line, as more text may follow
    // in the box.
    EXPECT_EQ(box.substr(0, box.find(' ')), std::to_string(missing ? ENOENT : EBADMSG)) << box;
    EXPECT_NE(box.find(" " + c.box + "\n"), std::string::npos) << box;
  }
}

}  // namespace
