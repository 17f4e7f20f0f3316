// Start-up of the program, run once per process before the entry, the handshake included.
#pragma once

namespace plugin {

// In order: the host's scratch directory, the trace logger, the colour decision, the locale
// and T (a catalogue that cannot be loaded ends the process with status 2), the command table.
void InitializeProgram();

}  // namespace plugin
