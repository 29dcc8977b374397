#include "platform/heap.h"

#include <cstdlib>

namespace plat {

namespace {
// Each block starts with its size, so that a free can be counted; 16 bytes keep alignment.
constexpr size_t kHeader = 16;
}

void* Heap::Alloc(size_t size) {
  if (size == 0 || size > kMaxBlock) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::calloc(1, size + kHeader));
  if (!raw) return nullptr;
  *reinterpret_cast<size_t*>(raw) = size;
  m_nBlocks++;
  m_nBytes += size;
  return raw + kHeader;
}

void Heap::Free(void* block) {
  if (!block) return;
  auto* raw = static_cast<unsigned char*>(block) - kHeader;
  m_nBlocks--;
  m_nBytes -= *reinterpret_cast<size_t*>(raw);
  std::free(raw);
}

}  // namespace plat
