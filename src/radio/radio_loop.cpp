/*
 * Carries out one step at a time: it sends the step's bytes and says its lines, then does what
 * `then` names. An open or a render hands its outcome straight back to the schedule for the next
 * step. A wait or a plain turn first looks for a stop request, then pumps the connected mounts and
 * reports their queues.
 */
#include "radio/radio_loop.h"

#include <utility>
#include <vector>

int run_radio_loop(RadioSchedule* schedule, RadioWorld* world) {
  // The schedule clears and refills a single step object, so all of a step must be used before the
  // next call that returns one.
  const Step* step = &schedule->start();
  std::string why;
  for (;;) {
    if (!step->send.empty()) world->send(step->send);
    if (!step->send_mp3.empty()) world->send_mp3(step->send_mp3);
    for (const Said& said : step->said) world->say(said);
    switch (step->then) {
      case Step::Then::stop:
        world->finish(step->seconds);
        world->close();
        return step->status;
      case Step::Then::open: {
        const Login login = world->open(step->mount, step->seconds, &why);
        step = &schedule->opened(login, why, world->clocks());
        continue;  // the same turn
      }
      case Step::Then::render: {
        RenderedSlice slice;
        step = world->render(*step->piece, step->frames, step->job, step->last_words, &slice, &why)
                   ? &schedule->rendered(std::move(slice))
                   : &schedule->render_failed(why);
        continue;
      }
      case Step::Then::wait:
        world->wait(step->seconds, false);
        break;
      case Step::Then::wait_on_connection:
        world->wait(step->seconds, true);
        break;
      case Step::Then::turn:
        break;
    }
    if (world->stop_requested()) {
      step = &schedule->stopping();
      continue;
    }
    if (!schedule->connected()) {
      step = &schedule->idle(world->clocks());
      continue;
    }
    // Every mount on air pumped; one that is lost is told, and the others
    // are pumped again at the next turn.
    bool lost = false;
    for (size_t mount = 0; mount < schedule->mounts() && !lost; ++mount) {
      if (!schedule->connected(mount) || world->pump(mount, &why)) continue;
      step = &schedule->lost(mount, why, world->clocks());
      lost = true;
    }
    // Its messages must go out before on_air() refills the step.
    if (lost) continue;
    // A mount off air keeps 0, so that an index here is still the mount's number.
    std::vector<size_t> queued(schedule->mounts(), 0);
    for (size_t mount = 0; mount < queued.size(); ++mount)
      if (schedule->connected(mount)) queued[mount] = world->queued(mount);
    step = &schedule->on_air(queued, world->clocks());
  }
}
