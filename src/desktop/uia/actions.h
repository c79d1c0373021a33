#pragma once

// The element actions' job bodies (the Reader's operations call them on the worker).

#include "desktop/uia/context.h"

#include <optional>
#include <string>

namespace desktop::uia {

Result<std::optional<ActReport>> act_job(Context& context, std::string const& ref);
Result<std::optional<bool>> set_value_job(Context& context, std::string const& ref, std::string const& text);
std::optional<std::string> read_value_job(Context& context, std::string const& ref);
std::string describe_ref_job(Context& context, std::string const& ref);
Result<WindowId> ref_window_job(Context& context, std::string const& ref);
Status focus_ref_job(Context& context, std::string const& ref);
void scroll_into_view_job(Context& context, std::string const& ref);

} // namespace desktop::uia
