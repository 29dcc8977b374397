// Block-split streams as the cameras send them, made from libx264 tiles: tiles of testsrc2 are
// cropped and encoded one by one, then joined per frame; the first block carries the
// block-group SEI, each block its block-unit SEI before its data. ffmpeg's decode of each tile
// is what each block of the shown picture must be.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../media_tools.h"
#include "../../peers/sei_writer.h"

struct SplitStream {
  std::vector<Bytes> frames;
  std::vector<std::vector<std::string>> tileMd5s;  // ffmpeg's decode of each tile, per block
};

struct SplitGeometry {
  uint32_t rows, columns, tileW, tileH, frames;
};

inline SplitStream MakeSplitStream(const MediaDir& dir, const SplitGeometry& g) {
  SplitStream s;
  std::vector<std::vector<Bytes>> tiles;
  for (uint32_t i = 0; i < g.rows * g.columns; ++i) {
    uint32_t column = i / g.rows, row = i % g.rows;  // blocks go column by column
    std::string tile = dir / ("tile" + std::to_string(i) + ".h264");
    dir.Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(g.columns * g.tileW) + "x" +
            std::to_string(g.rows * g.tileH) + ":rate=25 -frames:v " + std::to_string(g.frames) + " -vf crop=" +
            std::to_string(g.tileW) + ":" + std::to_string(g.tileH) + ":" + std::to_string(column * g.tileW) + ":" +
            std::to_string(row * g.tileH) + " -c:v libx264 -preset ultrafast -bf 0 -g 25 -pix_fmt yuv420p " +
            "-x264-params aud=1 -f h264 " + tile);
    tiles.push_back(SplitAccessUnits(ReadBytes(tile), false));
    s.tileMd5s.push_back(FrameMd5s(dir, tile));
  }
  for (uint32_t f = 0; f < g.frames; ++f) {
    std::vector<Bytes> parts;
    for (uint32_t i = 0; i < tiles.size(); ++i) {
      Bytes part = sei::VendorUnit(34, sei::BlockUnitBody(9, uint8_t(g.rows), uint8_t(g.columns),
                                                          uint8_t(i / g.rows + 1), uint8_t(i % g.rows + 1)),
                                   false);
      part.insert(part.end(), tiles[i][f].begin(), tiles[i][f].end());
      parts.push_back(part);
    }
    std::vector<uint32_t> lengths;
    for (const Bytes& p : parts) lengths.push_back(uint32_t(p.size()));
    Bytes frame = sei::VendorUnit(35, sei::BlockGroupBody(lengths), false);
    for (const Bytes& p : parts) frame.insert(frame.end(), p.begin(), p.end());
    s.frames.push_back(frame);
  }
  return s;
}

// The MD5 of each block of a joined picture, cut at its column and row, as framemd5 hashes it.
inline std::vector<std::string> BlockMd5s(uint8_t* const planes[3], const uint32_t pitches[3],
                                          const SplitGeometry& g) {
  std::vector<std::string> md5s;
  for (uint32_t i = 0; i < g.rows * g.columns; ++i) {
    uint32_t x = i / g.rows * g.tileW, y = i % g.rows * g.tileH;
    uint8_t* at[3];
    for (int p = 0; p < 3; ++p) at[p] = planes[p] + size_t(p ? y / 2 : y) * pitches[p] + (p ? x / 2 : x);
    md5s.push_back(PictureMd5(at, pitches, g.tileW, g.tileH));
  }
  return md5s;
}
