#include "framework/assets.h"

// In a file of its own: a test program that serves more pages links a table() of its own in its place,
// and the library's copy is then left out of that program.
namespace framework::assets {

std::span<Entry const> table() { return detail::generated_table(); }

} // namespace framework::assets
