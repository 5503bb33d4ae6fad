/*
 * Follows log records from a logger call to the finished line of text: level parsing and
 * filtering, message formatting, escaping, and the rendering of errors with their causes. A record
 * passes from a logger through its parents to a multi-handler, which hands it to the attached
 * handlers in turn. Most tests attach a private root, so they see their own records and nothing
 * else. The later tests call the traceback formatter directly and check that it escapes text in
 * the same way as the loggers do.
 */
#include "vesk/log/log.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/env.h"
#include "support/log_capture.h"
#include "vesk/errors.h"
#include "vesk/log/traceback.h"

namespace vesk::log {
namespace {

using testing_support::LogCapture;

// Names match in any letter case, and a number in text form is accepted as the level itself, so
// "2" is WARNING and "0" is DEBUG. Unknown words raise an error and do not fall back to a default.
TEST(LogLevel, NamesAndParsing) {
  const struct {
    const char* text;
    int level;
  } cases[] = {{"debug", DEBUG},       {"INFO", INFO}, {"Warning", WARNING}, {"error", ERROR},
               {"CRITICAL", CRITICAL}, {"2", WARNING}, {"0", DEBUG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_level(c.text), c.level);
  }
  EXPECT_THROW(parse_level("verbose"), ValueError);
  EXPECT_THROW(parse_level(""), ValueError);
  EXPECT_STREQ(level_name(WARNING), "WARNING");
  EXPECT_STREQ(level_name_3ch(CRITICAL), "CRT");
}

// A private root so that tests see exactly what their loggers send.
struct Sink {
  // A minimum of 0 equals DEBUG, so the root drops nothing until a test raises its level.
  std::shared_ptr<MultiHandler> root = std::make_shared<MultiHandler>(0);
  std::vector<std::string> lines;
  Sink() {
    // The handler captures this, so a Sink must not be copied or moved, and it has to outlive the
    // loggers that write to it.
    root->add(
        std::make_shared<StreamHandler>([this](std::string_view l) { lines.emplace_back(l); }));
  }
};

// A record must reach the minimum of the logger and then that of the root. The levels are read for
// each call, so raising the root's minimum later affects the existing logger.
TEST(Logger, EveryMinimumOnTheWayFilters) {
  Sink sink;
  Logger s3("S3", sink.root, "info");
  s3.debug("dropped by the logger");
  s3.info("kept");
  sink.root->set_min_level(WARNING);
  s3.info("dropped by the root");
  s3.warning("kept too");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"[INF] S3: kept\n", "[WRN] S3: kept too\n"}));
}

TEST(Logger, ChildLoggersPassRecordsThroughTheirParents) {
  Sink sink;
  auto http = std::make_shared<Logger>("HTTP", sink.root);
  Logger https("HTTPS", http);
  https.info("handshake");
  // The child has no minimum of its own here, yet its warning is stopped by the parent's. Lines
  // that get through carry the child's name, not the parent's.
  http->set_min_level(ERROR);
  https.warning("dropped by the parent logger");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"[INF] HTTPS: handshake\n"}));
}

TEST(Logger, OneArgumentIsTheMessageMoreAreAFormat) {
  Sink sink;
  Logger log("main", sink.root);
  // With a single argument the percent sign is plain text. Text from elsewhere can therefore be
  // logged alone without being read as a format.
  log.info("100% done");
  log.info("Started %s version: %s", "Brenvik", "1.1 r3448");
  EXPECT_EQ(sink.lines[0], "[INF] main: 100% done\n");
  EXPECT_EQ(sink.lines[1], "[INF] main: Started Brenvik version: 1.1 r3448\n");
  // A mismatch between format and argument is reported to the caller of the log method.
  EXPECT_THROW(log.info("%d", "x"), TypeError);
}

TEST(Logger, UndecodableBytesAreEscaped) {
  Sink sink;
  Logger log("main", sink.root);
  // A lone byte e9 is not valid UTF-8, so it comes out as the four characters \xe9.
  log.info("name: %s", std::string("caf\xe9"));
  EXPECT_EQ(sink.lines[0], "[INF] main: name: caf\\xe9\n");
}

// A name from outside can't forge a line of the log: its line feed is escaped, while the lines
// of an error's traceback, which the program writes itself, stay lines.
TEST(Logger, OutsideTextCannotStartALineButTracebacksKeepTheirs) {
  Sink sink;
  Logger log("plan_backup", sink.root);
  const std::string name = "a\n2011-01-15 09:30:00 INFO-main: Finished\x1b[2J";
  log.info("Uploading %s", name);
  try {
    try {
      throw NotFoundError("No such file: " + name);
    } catch (...) {
      // Wraps the error being handled as the cause of the new one, which gives the traceback two
      // levels.
      std::throw_with_nested(IOError("Upload failed:\n" + name));
    }
  } catch (...) {
    log.error_exc(std::current_exception(), "Failed: %s", name);
  }
  const std::string escaped = "a\\n2011-01-15 09:30:00 INFO-main: Finished\\x1b[2J";
  // The handler is called once per record, so the traceback's several lines arrive as one entry.
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0], "[INF] plan_backup: Uploading " + escaped + "\n");
  // The line feeds between the traceback's parts are real. The one after "Upload failed:" belongs
  // to the error's text and is escaped, even though it was written in the program.
  EXPECT_EQ(sink.lines[1], "[ERR] plan_backup: Failed: " + escaped +
                               "\nTraceback (most recent call last):\n"
                               "  caused by: NotFoundError: No such file: " +
                               escaped + "\nIOError: Upload failed:\\n" + escaped + "\n");
}

TEST(Logger, ErrorRecordsCarryTheTraceback) {
  Sink sink;
  Logger log("errors", sink.root);
  try {
    throw ValueError("bad value");
  } catch (...) {
    log.error_exc(std::current_exception(), "Uncaught exception");
  }
  EXPECT_EQ(sink.lines[0],
            "[ERR] errors: Uncaught exception\nTraceback (most recent call last):\nValueError: bad "
            "value\n");
}

TEST(LogRecord, ComputedFields) {
  struct FixedTime : platform::EnvWrapper {
    FixedTime() : EnvWrapper(platform::posix_env()) {}
    // This instant is 2011-03-13 07:06:40 UTC. The quarter second is left out of timestamp_str.
    double now() override { return 1300000000.25; }
  } env;
  platform::ScopedEnv scoped(env);
  // Copied into a string because the setenv call below may invalidate the pointer from getenv.
  std::string tz = std::getenv("TZ") ? std::getenv("TZ") : "";
  setenv("TZ", "UTC", 1);
  tzset();
  std::shared_ptr<MultiHandler> root = std::make_shared<MultiHandler>();
  std::vector<std::string> seen;
  // Fields are read while the record passes through the handler, so the time zone must be set
  // before the warning is logged and restored after it.
  root->add([&](const LogRecord& r) {
    for (const char* f : {"level_name", "level_name_3ch", "logger_name", "thread_name", "traceback",
                          "full_message", "timestamp_fmt", "timestamp_str", "level", "message"}) {
      seen.push_back(r.field(f).str());
    }
    EXPECT_THROW(r.field("nope"), KeyError);
  });
  Logger("filedb", root).warning("slow");
  if (tz.empty())
    unsetenv("TZ");
  else
    setenv("TZ", tz.c_str(), 1);
  tzset();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"WARNING", "WRN", "filedb", "MainThread", "None", "slow",
                                      "%Y-%m-%d %H:%M:%S", "2011-03-13 07:06:40", "2", "slow"}));
}

TEST(LogRecord, ThreadNameIsTheCallersAtTheTimeOfTheCall) {
  LogCapture capture;
  Logger log("threads");
  // A plain std::thread has no name known to the logger, so it gets one that starts with "Dummy-".
  // The records are read after the thread has ended, so the name must have been stored during the
  // call.
  std::thread([&] { log.info("from a foreign thread"); }).join();
  auto records = capture.from("threads");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].thread_name.rfind("Dummy-", 0), 0u);
}

TEST(MultiHandler, HandlersRunInOrderAndCanBeRemoved) {
  MultiHandler multi;
  std::string order;
  auto a = multi.add([&](const LogRecord&) { order += "a"; });
  multi.add([&](const LogRecord&) { order += "b"; });
  // The empty deleter lets the logger share a handler that lives on the stack, without trying to
  // free it. The logger is declared later and so is destroyed first.
  auto parent = std::shared_ptr<MultiHandler>(&multi, [](MultiHandler*) {});
  Logger log("x", parent);
  log.info("one");
  multi.remove(a);
  log.info("two");
  // The first message runs both handlers in the order they were added, "ab". After the removal the
  // second adds just "b".
  EXPECT_EQ(order, "abb");
}

TEST(NullLogger, DiscardsEverything) {
  NullLogger log;
  EXPECT_NO_THROW(log.critical("nothing %s", "here"));
}

TEST(Traceback, NestedCausesComeFirstAndTheErrorLast) {
  std::exception_ptr error;
  try {
    try {
      throw NotFoundError("[Errno 2] No such file or directory: /x");
    } catch (...) {
      std::throw_with_nested(RuntimeError("Upload failed"));
    }
  } catch (...) {
    error = std::current_exception();
  }
  // The result has no final line feed; the log line adds it.
  EXPECT_EQ(format_exc(error),
            "Traceback (most recent call last):\n"
            "  caused by: NotFoundError: [Errno 2] No such file or directory: /x\n"
            "RuntimeError: Upload failed");
  EXPECT_EQ(format_exc_only(std::make_exception_ptr(ProcessCancelled(""))), "ProcessCancelled");
}

TEST(Traceback, ForeignExceptionsShowTheirClass) {
  auto text = format_exc_only(std::make_exception_ptr(std::out_of_range("index 3")));
  // Classes from outside the program show their qualified name, while the program's own errors
  // appear without a namespace.
  EXPECT_EQ(text, "std::out_of_range: index 3");
}

// Log files and terminals get valid UTF-8 without control characters whatever bytes a message or
// an error text holds.
TEST(Traceback, MessagesAndErrorTextsKeepValidTextAndEscapeTheRest) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a\xffz", "a\\xffz"},
      {"\xc0\xaf", "\\xc0\\xaf"},           // overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // surrogate
      {"\xe2\x82", "\\xe2\\x82"},           // cut short
      {"one\ntwo", "one\\ntwo"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"\xc2\x9b"
       "31m",
       "\\u009b"
       "31m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Sink sink;
    Logger("S3", sink.root).info(c.in);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"[INF] S3: " + c.out + "\n"}));
    EXPECT_EQ(format_exc_only(std::make_exception_ptr(ValueError(c.in))), "ValueError: " + c.out);
  }
}

}  // namespace
}  // namespace vesk::log
