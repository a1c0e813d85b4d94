#pragma once

namespace fenwyrd::cli {

// A reader that goes away (| head) must not end the run between a replacement and its record:
// writing to it fails from then on instead, as it always does on Windows.
void ignore_broken_pipe();

}  // namespace fenwyrd::cli
