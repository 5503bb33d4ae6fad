#include "planning/failure.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "vesk/errors.h"
#include "vesk/immortal.h"
#include "vesk/log/log.h"

namespace planning {

namespace {

struct PlanningLog {
  vesk::log::Logger log{"planning"};
};

// Error codes of the storage service that refuse the account or the bucket, whatever the object.
constexpr std::string_view kWholeTargetCodes[] = {
    "AccountProblem",       "AllAccessDisabled",     "ExpiredToken", "InvalidAccessKeyId",
    "InvalidBucketName",    "InvalidToken",          "NoSuchBucket", "PermanentRedirect",
    "RequestTimeTooSkewed", "SignatureDoesNotMatch",
};

}  // namespace

bool ends_transfer(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const vesk::ProcessCancelled&) {
    return true;
  } catch (const vesk::SocketError&) {
    return true;  // the retries gave up (or the server can't be trusted): so would the next item
  } catch (const vesk::WrongPassword&) {
    // No password known opens it and nobody could be asked for another: every further encrypted
    // item would fail the same way.
    return true;
  } catch (const vesk::S3Error& e) {
    return std::find(std::begin(kWholeTargetCodes), std::end(kWholeTargetCodes), e.title()) !=
           std::end(kWholeTargetCodes);
  } catch (...) {
    return false;
  }
}

void skip_item(PlanProcess& process, const std::string& path, const std::exception_ptr& error) {
  std::string reason = vesk::describe_error(error).text;
  vesk::immortal<PlanningLog>().log.warning("Skipped %s: %s", path, reason);
  process.skip(path, std::move(reason));
}

}  // namespace planning
