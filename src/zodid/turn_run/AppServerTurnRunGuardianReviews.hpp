// Readers of the guardian's approval reviews as the app-server reports them: the
// review's state and verdict, and the action under review. They read leniently where
// a value has a fallback, and fail with a ThreadRunError::streamError naming the first
// required member that is missing.
#pragma once

#include "zodid/GuardianReviews.hpp"
#include "zodid/JSONValue.hpp"

namespace zodid {

// Requires a string "status"; the other members are optional.
[[nodiscard]] GuardianApprovalReview parseGuardianApprovalReview(const JSONObject& review);
// A "type" outside the seven known ones gives `unknown` without reading anything else.
[[nodiscard]] GuardianApprovalReviewAction parseGuardianApprovalReviewAction(const JSONObject& action);

}  // namespace zodid
