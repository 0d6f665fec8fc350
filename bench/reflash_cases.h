#pragma once

// Re-flashing a chip that already holds most or all of the image: prints its
// table and returns false when a case did not run.
bool runReflashCases();
