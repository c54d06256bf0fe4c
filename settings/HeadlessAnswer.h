#pragma once

// How the controller answers its questions when it runs without windows: as the countdown would
// (the default button), or always with the allowing or the blocking button.

namespace hv {

enum class HeadlessAnswer { Default, Allow, Block };

} // namespace hv
