#pragma once

#include "App/DesignSystem/FileTypeTile.h"

namespace tw {

/// Where a preview is shown: the floating quick-look panel or a full preview window.
enum class PreviewMode { compact, full };

} // namespace tw
