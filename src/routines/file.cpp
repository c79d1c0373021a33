#include "routines/routines.h"

namespace routines {

Result<std::vector<Routine>> parse_file(std::string_view text) { return json::read_text<std::vector<Routine>>(text); }

std::string file_text(std::vector<Routine> const& routines) { return json::dump(json::write(routines), 2); }

} // namespace routines
