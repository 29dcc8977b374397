// A private heap: zero-filled blocks, counted so that leaks show at cleanup.
#pragma once
#include <atomic>
#include <cstddef>

namespace plat {

class Heap {
 public:
  // Larger requests are refused: on a 64-bit build a negative 32-bit size becomes huge.
  static constexpr size_t kMaxBlock = size_t(1) << 30;

  // Zero-filled block, or null for 0, for a size above kMaxBlock, or when memory is short.
  void* Alloc(size_t size);
  // Null is ignored.
  void Free(void* block);

  size_t LiveBlocks() const { return m_nBlocks.load(); }
  size_t LiveBytes() const { return m_nBytes.load(); }

 private:
  std::atomic<size_t> m_nBlocks{0};
  std::atomic<size_t> m_nBytes{0};
};

}  // namespace plat
