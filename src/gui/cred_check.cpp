/*
 * Classifies a key pair as it is typed and checks a long enough one against the storage service
 * while the GUI thread stays free. on_input() sets the status and raises the need_check flag;
 * check_loop() waits for that flag, runs the check function on a worker thread and brings the
 * answer back through set_status(), which calls the handlers. The checker and its loop hold the
 * same Shared state, so the loop can end after the checker is gone. set_creds() has to come before
 * on_input(), which judges whatever pair is stored.
 */
#include "gui/cred_check.h"

#include "vesk/async/co.h"
#include "vesk/async/future.h"
#include "vesk/aws/credentials.h"
#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/objects.h"
#include "vesk/aws/s3/retry.h"
#include "vesk/aws/s3/service.h"
#include "vesk/context/state.h"
#include "vesk/errors.h"
#include "vesk/http/http.h"
#include "vesk/log/log.h"

namespace gui {

namespace {

const vesk::log::Logger& check_log() {
  static const vesk::log::Logger logger("main");
  return logger;
}

constexpr size_t kMinIdLength = 15;
constexpr size_t kMinSecretLength = 20;

}  // namespace

std::string_view status_name(CredStatus status) {
  switch (status) {
    case CredStatus::kShortId:
      return "short-id";
    case CredStatus::kShortSecret:
      return "short-secret";
    case CredStatus::kChecking:
      return "checking";
    case CredStatus::kOk:
      return "ok";
    case CredStatus::kDeniedId:
      return "denied-id";
    case CredStatus::kDeniedSecret:
      return "denied-secret";
    case CredStatus::kNetworkError:
      return "network-error";
  }
  return "?";
}

const vesk::context::Setting<double>& cred_check_timeout() {
  // Left to us: long enough for a slow link, short enough that a service that never answers is
  // reported while the user still looks at the window.
  static const vesk::context::Setting<double> setting("gui.cred_check_timeout", 15.0);
  return setting;
}

CheckResult check_creds(const Creds& creds) {
  using namespace vesk::aws;
  const double timeout = cred_check_timeout().get();
  // Has to come before the activate() and set() calls, which would otherwise change the caller's
  // state.
  vesk::context::StateScope scope(vesk::context::State::get()->child());
  AwsCredentials::activate(creds.id, creds.secret);
  s3::S3::activate(false, creds.endpoint);
  s3::S3Auth::activate();  // regions learned here stay here
  s3::retry_time_limit().set(0);
  vesk::http::connect_timeout.set(timeout);
  vesk::http::idle_timeout.set(timeout);
  CheckResult result;
  try {
    for (s3::Bucket* bucket : s3::Bucket::list_buckets()) result.buckets.push_back(bucket->name());
    result.status = CredStatus::kOk;
  } catch (const vesk::S3Error& e) {
    const std::string& code = e.title();
    // InvalidAccessKeyId means the service does not know the id; SignatureDoesNotMatch below means
    // it knows the id, but the request was signed with another secret.
    if (code == "InvalidAccessKeyId" || code == "InvalidArgument") {
      result.status = CredStatus::kDeniedId;
    } else if (code == "SignatureDoesNotMatch") {
      result.status = CredStatus::kDeniedSecret;
    } else {
      // The code is logged because the status alone would not tell it from a wrong secret.
      check_log().error("Unexpected S3 error: %s", e.detail());
      result.status = CredStatus::kDeniedSecret;
    }
  } catch (const vesk::SocketError&) {  // name resolution included
    result.status = CredStatus::kNetworkError;
  } catch (const std::exception&) {
    check_log().error_exc(std::current_exception(), "Unexpected error");
    result.status = CredStatus::kDeniedSecret;
  }
  return result;
}

void wipe_secret(std::string& secret) {
  // The volatile pointer keeps the compiler from dropping these writes as dead stores, since the
  // string is cleared right after.
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

struct S3CredChecker::Shared {
  CheckFn check;
  double spacing = kSpacing;
  Creds creds;
  std::optional<CredStatus> status;
  std::optional<Creds> checked_creds;
  std::vector<std::string> buckets;
  std::vector<StatusHandler> handlers;
  // Raised by on_input() and the destructor, lowered by the loop. Both test done() before set(),
  // so several edits before the loop wakes raise it once.
  std::shared_ptr<vesk::async::AsyncFlag<bool>> need_check =
      std::make_shared<vesk::async::AsyncFlag<bool>>();
  // The loop tests this after each of its waits and then ends without reporting.
  bool closed = false;

  ~Shared() {
    wipe_secret(creds.secret);
    if (checked_creds) wipe_secret(checked_creds->secret);
  }

  // Handlers hear changes only: an id growing from 1 to 14 characters stays at kShortId and calls
  // them once.
  void set_status(CredStatus value) {
    if (status == value) return;
    status = value;
    // A copy: a handler may add handlers.
    std::vector<StatusHandler> current = handlers;
    for (const StatusHandler& handler : current) handler(status);
  }
};

namespace {

// The check loop: runs for the checker's life, on the GUI thread between its waits.
vesk::async::Co<> check_loop(std::shared_ptr<S3CredChecker::Shared> shared);

}  // namespace

S3CredChecker::S3CredChecker(CheckFn check, double spacing) : shared_(std::make_shared<Shared>()) {
  shared_->check = std::move(check);
  shared_->spacing = spacing;
  // The loop gets its own pointer to the state, which lets it run on past the checker's
  // destructor.
  static_cast<void>(check_loop(shared_));
}

S3CredChecker::~S3CredChecker() {
  shared_->closed = true;
  // Lets go of what the handlers captured now, not when the loop drops the state.
  shared_->handlers.clear();
  // Wakes a loop that waits for input, so that it ends and lets go of its state.
  if (!shared_->need_check->done()) shared_->need_check->set(true);
}

void S3CredChecker::set_creds(Creds creds) {
  // Overwritten first, because the assignment below may free or reuse the old buffer.
  wipe_secret(shared_->creds.secret);
  shared_->creds = std::move(creds);
}

const Creds& S3CredChecker::creds() const {
  return shared_->creds;
}

void S3CredChecker::on_input() {
  const Creds& creds = shared_->creds;
  if (creds.id.size() < kMinIdLength) {
    shared_->set_status(CredStatus::kShortId);
  } else if (creds.secret.size() < kMinSecretLength) {
    shared_->set_status(CredStatus::kShortSecret);
  } else {
    shared_->set_status(CredStatus::kChecking);
    if (!shared_->need_check->done()) shared_->need_check->set(true);
  }
}

std::optional<CredStatus> S3CredChecker::status() const {
  return shared_->status;
}

const std::optional<Creds>& S3CredChecker::checked_creds() const {
  return shared_->checked_creds;
}

const std::vector<std::string>& S3CredChecker::buckets() const {
  return shared_->buckets;
}

void S3CredChecker::on_status_change(StatusHandler handler) {
  shared_->handlers.push_back(std::move(handler));
}

namespace {

vesk::async::Co<> check_loop(std::shared_ptr<S3CredChecker::Shared> shared) {
  using vesk::async::WAIT;
  for (;;) {
    std::shared_ptr<vesk::async::AsyncFlag<bool>> flag = shared->need_check;
    co_await WAIT(flag);
    // The flag keeps the continuation it was given; it must not resume this routine again
    // while it is elsewhere.
    flag->set_on_done(nullptr);
    // Lowered before the check starts, so that input arriving during the check or the pause raises
    // it again and the next pass begins without waiting.
    flag->clear();
    if (shared->closed) co_return;
    // The input may have become too short since the flag was raised; on_input() has then set
    // another status and there is nothing to check.
    if (shared->status != CredStatus::kChecking) continue;
    // The worker reads this copy and the answer is compared with it, as set_creds() may replace
    // the stored pair during the check.
    Creds pair = shared->creds;
    auto checking =
        vesk::async::defer_to_thread([check = shared->check, pair] { return check(pair); });
    CheckResult result = co_await WAIT(checking);
    if (shared->closed) co_return;
    shared->checked_creds = pair;
    if (shared->creds == pair) {
      // Stored before set_status(), so that a handler hearing kOk finds the new list. Other
      // results leave the previous list in place.
      if (result.status == CredStatus::kOk) shared->buckets = std::move(result.buckets);
      shared->set_status(result.status);
    }
    auto pause = vesk::async::async_sleep(shared->spacing);
    co_await WAIT(pause);
    if (shared->closed) co_return;
  }
}

}  // namespace

}  // namespace gui
