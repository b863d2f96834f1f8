/*
 * Classifies a failed transfer by its kind first, then by stage and duration.
 */
#include "net/failed_transfer.h"

namespace selvane::net {

bool cost_a_wait(const FailedTransfer& failure) {
  if (failure.kind == FailureKind::OwnLimit) return true;
  return failure.reached == Reached::NoConnection && failure.took >= kFailureAfterAWait;
}

}  // namespace selvane::net
