/*
 * Tests a claim against the decode budget first and the real file length second, so a claim
 * failing both reports the budget's text; success leaves errorText untouched.
 */
#include "pipeline/header_claims.h"

#include "pipeline/decoded_image.h"
#include "platform/error_text.h"
#include "platform/memory_budget.h"

namespace vistrel {

bool claimAllowsDecode(const HeaderClaim& claim, uint64_t fileBytes, std::string& errorText) {
    if (!fitsPixelBudget(claim.peakBytes)) {
        errorText = runtimeErrorText();
        return false;
    }
    if (fileBytes < claim.leastFileBytes) {
        errorText = fileTooShortText;
        return false;
    }
    return true;
}

}  // namespace vistrel
