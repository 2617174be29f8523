#include "compose/event_stream.h"

#include <cstdlib>

namespace {

EventStream stream = {nullptr, nullptr};

}  // namespace

void stream_push(int32_t value) {
  auto* node = static_cast<StreamNode*>(std::malloc(sizeof(StreamNode)));
  if (node == nullptr) std::abort();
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
  std::free(node);
  return value;
}
