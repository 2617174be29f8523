#include "compose/event_stream.h"

#include <cstdlib>

namespace {

EventStream stream = {nullptr, nullptr, nullptr, nullptr, 0};

// Nodes are handed out from the newest block in order and popped in the same
// order, so a block is done with once its last slot is popped, or once the
// stream runs empty while it is the only block left.
StreamNode* allocate_node() {
  if (stream.head == nullptr || stream.newest_used == NODES_PER_BLOCK) {
    auto* block = static_cast<NodeBlock*>(std::malloc(sizeof(NodeBlock)));
    if (block == nullptr) std::abort();
    block->next = nullptr;
    if (stream.head == nullptr)
      stream.oldest_block = block;
    else
      stream.newest_block->next = block;
    stream.newest_block = block;
    stream.newest_used = 0;
  }
  return &stream.newest_block->nodes[stream.newest_used++];
}

void release_node(const StreamNode* node) {
  NodeBlock* block = stream.oldest_block;
  if (stream.head == nullptr || node == &block->nodes[NODES_PER_BLOCK - 1]) {
    stream.oldest_block = block->next;
    std::free(block);
  }
}

}  // namespace

void stream_push(int32_t value) {
  StreamNode* node = allocate_node();
  node->value = value;
  node->next = nullptr;
  if (stream.head == nullptr)
    stream.head = node;
  else
    stream.tail->next = node;
  stream.tail = node;
}

int32_t stream_pop() {
  StreamNode* node = stream.head;
  if (node == nullptr) return STREAM_EMPTY;
  const int32_t value = node->value;
  stream.head = node->next;
  release_node(node);
  return value;
}
