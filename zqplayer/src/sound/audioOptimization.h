// Sound optimisation of a port's decoded 8,000 Hz sound: gain control (AGC), then noise
// suppression (NS) on its output, then the second suppressor (NSX), over batches of 10 ms
// frames, through the ZQAO library's table of operations.
#pragma once
#include <cstdint>

#include "ZQAO.h"
#include "core/player_port.h"

// The stage setters (run on the host's thread without the port's API lock): a state of 1
// switches the stage off; any other stores the settings as new, and the decode thread makes
// the stage's handle again before its next batch. 0, or 259 without the port.
uint32_t Audio_SetAoNsState(uint32_t port, uint32_t state, uint32_t policy);
uint32_t Audio_SetAoNsxState(uint32_t port, uint32_t state, uint32_t policy);
uint32_t Audio_SetAoAgcState(uint32_t port, uint32_t state, int32_t minLevel, int32_t maxLevel, uint32_t gaindB,
                             uint32_t mode, uint32_t targetDbfs, uint32_t limiter);

// Runs on the decode thread for each decoded sound frame: 0 when the port's decoded sound may
// be used (unchanged, or a processed batch that replaces it), 538 while a batch is being
// collected, another code when a stage failed (that batch is dropped). In both of the latter
// cases nothing of the frame is used.
uint32_t Audio_Optimization(PLAYER_PORT_S* rec);
// Frees the three handles and the work buffers (the port is being freed).
void Audio_ZQAo_Free(PLAYER_PORT_S* rec);

// The operations the stages call: null puts the library's own back. Tests give tables of
// their own before any port runs.
void Audio_SetZQAoOps(const ZQAO_OPS_S* ops);
