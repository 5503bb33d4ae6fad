// The live check of a storage account's key pair, as the settings window runs it while the user
// types: the input is classified at once (too short?), and a pair long enough is checked by
// listing the account's buckets on a worker thread, in a private context state, against the
// endpoint being edited.
//
//   S3CredChecker checker;
//   checker.on_status_change([&](std::optional<CredStatus> status) { show(status); });
//   checker.set_creds({id, secret, endpoint});
//   checker.on_input();
//
// One check runs at a time and checks start at least `spacing` seconds apart; an answer for input
// that changed meanwhile is dropped and the next pass checks the input as it is then. The checker
// and its handlers belong to the GUI thread (the loop resumes there); no wx in here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/aws/endpoint.h"
#include "vesk/context/setting.h"

namespace gui {

enum class CredStatus {
  kShortId,
  kShortSecret,
  kChecking,
  kOk,
  kDeniedId,
  kDeniedSecret,
  kNetworkError,
};

// "short-id", "short-secret", "checking", "ok", "denied-id", "denied-secret", "network-error".
std::string_view status_name(CredStatus status);

struct Creds {
  std::string id;
  std::string secret;
  vesk::aws::S3Endpoint endpoint;
  bool operator==(const Creds&) const = default;
};

struct CheckResult {
  CredStatus status = CredStatus::kDeniedSecret;
  std::vector<std::string> buckets;  // in the order the service lists them, after "ok"
};

// How long one check may wait for the service to connect or to answer, in seconds: a service
// that does not answer gives "network-error" after it, and the next input is checked again.
const vesk::context::Setting<double>& cred_check_timeout();

// Lists the account's buckets with `creds` in a child of the calling thread's state, so that the
// application's own credentials and endpoint stay as they are; no retries. Blocks: call it on a
// worker thread.
CheckResult check_creds(const Creds& creds);

// Overwrites a secret's bytes before it is dropped.
void wipe_secret(std::string& secret);

class S3CredChecker {
 public:
  using CheckFn = std::function<CheckResult(const Creds&)>;
  using StatusHandler = std::function<void(std::optional<CredStatus>)>;
  static constexpr double kSpacing = 2.0;  // seconds between the end of a check and the next

  explicit S3CredChecker(CheckFn check = check_creds, double spacing = kSpacing);
  // Ends the loop; an answer still on its way is dropped.
  ~S3CredChecker();
  S3CredChecker(const S3CredChecker&) = delete;
  S3CredChecker& operator=(const S3CredChecker&) = delete;

  void set_creds(Creds creds);
  const Creds& creds() const;
  // Classifies the current pair: "short-id" below 15 characters of id, else "short-secret" below
  // 20 of secret, else "checking" and the loop is woken.
  void on_input();

  // None until the first on_input().
  std::optional<CredStatus> status() const;
  // The pair the last finished check examined.
  const std::optional<Creds>& checked_creds() const;
  // The buckets the last successful check found.
  const std::vector<std::string>& buckets() const;
  // Called, in the order added, whenever the status changes.
  void on_status_change(StatusHandler handler);

  // What the checker and its loop share (the loop may outlive the checker by one answer).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace gui
