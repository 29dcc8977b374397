// The file layer of the record files and snapshots. Paths are UTF-8; '/' separates folders
// and '\' is accepted as a separator too.
#pragma once
#include <cstdint>
#include <cstdio>

// Creates the missing folders of the path's folder part (everything before its last
// separator): 0 when the folder exists afterwards, else a PLAYER_ERROR_E code.
uint32_t YWP_CreateDir(const char* path);
// Opens the file for binary writing, emptied, making its folders when needed; null with
// *error set on failure.
FILE* YWP_FileOpen(const char* path, uint32_t* error);
// 0, or PLAYER_ERR_DISK_FULL when not every byte was written.
uint32_t YWP_FileWrite(FILE* file, const void* data, uint32_t len);
