#pragma once

// The digest groups a plan hands to step 4 in place of steps 1 to 3.

#include <optional>

#include "scan/hash/digest_groups.hpp"
#include "scan/plan/run_plan.hpp"

namespace fenwyrd {

struct PlanGroups {
  DigestGroups hashes;
  std::optional<PlanRefusal> refusal;  // then hashes is empty
};

// For each group of the plan, one digest group per owner class met in it (the owner rule over
// the recorded statuses), led by the class's first file (the kept file, or the first duplicate
// of another owner) and holding the duplicates the plan links, each with the status it was
// compared with as the status step 4 checks. Each file's folder is reached from the plan's folder
// one component at a time without following links, as undo reaches it: a path that meets a link
// is refused. A folder missing by now is no refusal; step 4 tells it in the file's turn.
PlanGroups plan_digest_groups(const RunPlan& plan);

}  // namespace fenwyrd
