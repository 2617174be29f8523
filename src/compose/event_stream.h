// The first-in first-out queue of signed 32-bit values that carries a
// composed piece from the composer to the MIDI encoder.
//
// Layout of a piece in the stream: the voice count, the time-signature
// numerator and denominator and the tempo; then per voice its program number,
// note triples (note number, velocity, delay in steps) and END_OF_VOICE.
#ifndef QUINDELIA_COMPOSE_EVENT_STREAM_H_
#define QUINDELIA_COMPOSE_EVENT_STREAM_H_

#include <cstdint>

/// Pushed after the last note triple of a voice.
constexpr int32_t END_OF_VOICE = -1;
/// Returned by stream_pop when the stream is empty; never pushed.
constexpr int32_t STREAM_EMPTY = -2;

struct StreamNode {
  int32_t value;
  StreamNode* next;  // the next newer value; null in the newest node
};

constexpr int NODES_PER_BLOCK = 255;

struct NodeBlock {
  NodeBlock* next;  // the next newer block
  StreamNode nodes[NODES_PER_BLOCK];
};

struct EventStream {
  StreamNode* head;  // oldest node; null when the stream is empty
  StreamNode* tail;  // newest node; meaningful only while head is not null
  NodeBlock* oldest_block;  // holds head; null when the stream is empty
  NodeBlock* newest_block;  // holds tail
  int newest_used;          // nodes handed out from newest_block
};

/// Appends `value` behind the newest value. Aborts the process when no memory
/// is left for it, since a piece with a value missing would be corrupt.
/// Nodes are carved from blocks of NODES_PER_BLOCK: a piece of thousands of
/// values then costs a few dozen allocations instead of one per value.
void stream_push(int32_t value);

/// Removes and returns the oldest value, freeing its node, or returns
/// STREAM_EMPTY when the stream holds nothing.
int32_t stream_pop();

#endif  // QUINDELIA_COMPOSE_EVENT_STREAM_H_
