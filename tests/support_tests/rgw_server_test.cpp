// The RADOS Gateway fixture: two gateways run side by side (as two test processes may), each
// with its S3 user, and stopping one frees its ports and leaves no daemon behind.
#include "support/rgw_server.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support_tests/http_probe.h"

namespace testing_support {
namespace {

using ::testing::HasSubstr;

// The pids of the processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = s3_server_detail::read_text("/proc/" + name + "/stat");
    // "pid (comm) state ppid ...": the command may hold spaces, so read after its ")".
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z") children.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return children;
}

TEST(RgwServerLifecycle, TwoGatewaysRunSideBySideAndStopWithoutLeavingDaemons) {
  RgwServer first;
  RgwServer second;
  EXPECT_GE(std::abs(first.port() - second.port()), 41) << "their port ranges overlap";
  for (RgwServer* gateway : {&first, &second}) {
    SCOPED_TRACE(gateway->port());
    const HttpReply anonymous = http_exchange(gateway->port(), "GET", "/");
    EXPECT_EQ(anonymous.status, 200) << gateway->log();
    EXPECT_THAT(anonymous.body, HasSubstr("<ListAllMyBucketsResult"));
    // The user exists: its key is known, so a made-up signature is refused as such.
    const HttpReply known =
        http_exchange(gateway->port(), "GET", "/", bogus_v2_auth(gateway->keys().access_key));
    EXPECT_EQ(known.status, 403);
    EXPECT_THAT(known.body, HasSubstr("<Code>SignatureDoesNotMatch</Code>"));
    const HttpReply unknown =
        http_exchange(gateway->port(), "GET", "/", bogus_v2_auth("NOSUCHKEY00000000000"));
    EXPECT_THAT(unknown.body, HasSubstr("<Code>InvalidAccessKeyId</Code>"));
  }

  const int port = first.port();
  first.stop();
  EXPECT_FALSE(first.running());
  EXPECT_TRUE(children_of(::getpid()).size() == 1u) << "only the second gateway's run process";
  for (int p = port; p < port + 41; ++p) EXPECT_TRUE(port_is_free(p)) << p;
  EXPECT_EQ(http_exchange(second.port(), "GET", "/").status, 200) << "the other one stopped";
  second.stop();
  EXPECT_TRUE(children_of(::getpid()).empty());
}

}  // namespace
}  // namespace testing_support
