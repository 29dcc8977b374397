// Sound output of the ports: the process-wide sound layer and the making and destroying of a
// port's sound player.
#pragma once
#include <cstdint>

#include "sound/dsoundplay.h"

// Brings the sound layer up at the library's first start-up: 0, or 351 when it cannot run
// (then no port can play sound, and making a player fails with 533).
uint32_t Audio_Init();
// At the library's last clean-up, once no port plays sound any more.
void Audio_Release();

// A player made (not yet started) for for the format (the block length is the decoder's PCM frame), or null.
CDsoundPlay* Audio_CreatePlayDec(const AUDIO_PCM_FORMAT_S& format);
// Stops, releases and deletes the player, and clears the caller's pointer; null is ignored.
void Audio_DestroyPlayDec(CDsoundPlay*& player);
