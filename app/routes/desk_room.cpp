/*
 * Keeps in memory, across requests, the address the venue listener serves, the current pairing
 * window with its count of wrong codes, when each desk last made a request, and recent openings of
 * guests' checkout pages, and lists the addresses desks may be served on. open and close switch
 * the listener through the VenueListener given to attach, so attach must come before open can
 * succeed. switch_mutex_ lets one switch run at a time, mutex_ guards the room's fields, and
 * visits_mutex_ guards the guest openings. Pairing windows and last-seen times use the system
 * clock; guest openings use a replaceable steady clock.
 */
#include "app/routes/desk_room.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "app/platform/platform.h"
#include "app/support/errors.h"
#include "app/support/utf8.h"

namespace gavel {

std::chrono::milliseconds pairing_window_from_environment(std::string* problem) {
  const char* text = std::getenv("GAVEL_PAIRING_MINUTES");
  // An unset or empty variable gives the default and reports no problem.
  if (text == nullptr || *text == '\0') return kPairingWindow;
  char* end = nullptr;
  const double minutes = std::strtod(text, &end);
  // strtod reads the C locale's decimal point: the program never changes it.
  if (end == text || *end != '\0' || !(minutes > 0) || minutes > 24 * 60) {
    // Refused here: text with nothing parsed, trailing characters such as "5m", zero, negatives,
    // NaN (for which !(minutes > 0) holds) and more than a day. problem may be null when the
    // caller wants no reason; the default is returned either way.
    if (problem != nullptr) {
      *problem =
          "GAVEL_PAIRING_MINUTES must be a number of minutes above 0 and at most 1440; "
          "pairing windows last 5 minutes.";
    }
    return kPairingWindow;
  }
  // Fractional minutes are kept: 1.5 gives 90000 ms and 0.001 gives 60 ms, the cast truncating
  // toward zero.
  return std::chrono::milliseconds(static_cast<std::int64_t>(minutes * 60'000.0));
}

namespace {

// The address offered for a second browser on this same computer.
constexpr const char* kTrainingAddress = "127.0.0.2";

}  // namespace

std::vector<ServableAddress> servable_addresses() {
  std::vector<ServableAddress> found;
  bool has_loopback = false;
  for (const platform::InterfaceAddress& entry : platform::ipv4_addresses()) {
    // Loopback interfaces are never listed themselves; their presence only adds the training
    // address below.
    if (entry.loopback) {
      has_loopback = true;
      continue;
    }
    if (!is_servable_address(entry.address)) continue;
    // The interface name goes through to_valid_utf8 because it ends up in a label shown on the
    // Desks page.
    found.push_back({entry.address, entry.address + " (" + to_valid_utf8(entry.interface) + ")"});
  }
  if (has_loopback) {
    found.push_back(
        {kTrainingAddress,
         std::string(kTrainingAddress) + " (this computer only: a second browser, for training)"});
  }
  return found;
}

bool may_serve_on(const std::string& address) {
  if (!is_servable_address(address)) return false;
  if (is_loopback_address(address)) return true;
  for (const platform::InterfaceAddress& entry : platform::ipv4_addresses()) {
    if (!entry.loopback && entry.address == address) return true;
  }
  return false;
}

DeskRoom::DeskRoom(std::chrono::milliseconds window_length)
    : window_length_(window_length), clock_([] { return std::chrono::steady_clock::now(); }) {}

void DeskRoom::attach(VenueListener* listener, int port) {
  std::lock_guard lock(mutex_);
  listener_ = listener;
  port_ = port;
}

int DeskRoom::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

std::optional<VenueAddress> DeskRoom::serving() const {
  std::lock_guard lock(mutex_);
  return serving_;
}

PairingWindow DeskRoom::open(const std::string& address) {
  // The listener is started and stopped outside `mutex_`: stopping waits for
  // the venue's requests, which may need the room meanwhile.
  std::lock_guard switching(switch_mutex_);
  VenueListener* listener = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Reopening on the address already served leaves the listener running and only starts a fresh
    // window: a new code and a reset wrong-code count.
    if (serving_ && serving_->address == address) return start_window_locked();
    listener = listener_;
    // Clearing these before switching means that if the listener is missing or close_venue or
    // open_venue throws, the room is left closed.
    serving_.reset();
    window_.reset();
  }
  if (listener == nullptr) throw SafeError("The server is not listening yet.");
  listener->close_venue();
  listener->open_venue(address);
  std::lock_guard lock(mutex_);
  // port_ is read under mutex_, as attach may set it from another thread.
  serving_ = VenueAddress{address, port_};
  return start_window_locked();
}

void DeskRoom::close() {
  std::lock_guard switching(switch_mutex_);
  VenueListener* listener = nullptr;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
    serving_.reset();
    window_.reset();
  }
  // Stored pairings are untouched; close_venue does nothing when the venue is already closed.
  if (listener != nullptr) listener->close_venue();
}

PairingWindow DeskRoom::new_window() {
  std::lock_guard lock(mutex_);
  return start_window_locked();
}

PairingWindow DeskRoom::start_window_locked() {
  // Each window gets a fresh code and its own count of wrong tries; its end is a system-clock time
  // so pages can show it.
  window_ = PairingWindow{new_pairing_code(), std::chrono::system_clock::now() + window_length_};
  wrong_codes_ = 0;
  return *window_;
}

std::optional<PairingWindow> DeskRoom::window() const {
  std::lock_guard lock(mutex_);
  // An expired window stays stored until replaced, but is answered as none.
  if (!window_ || std::chrono::system_clock::now() >= window_->until) return std::nullopt;
  return window_;
}

CodeCheck DeskRoom::check_code(std::string_view typed) {
  std::lock_guard lock(mutex_);
  // No window, or an expired one, answers kWrong without counting a try.
  if (!window_ || std::chrono::system_clock::now() >= window_->until) return CodeCheck::kWrong;
  if (same_pairing_code(typed, window_->code)) return CodeCheck::kRight;
  // With kWrongCodesPerWindow at 10, the tenth wrong code closes the window and answers kTooMany;
  // a right code after that gets kWrong until a new window opens.
  if (++wrong_codes_ >= kWrongCodesPerWindow) {
    window_.reset();
    return CodeCheck::kTooMany;
  }
  return CodeCheck::kWrong;
}

std::vector<GuestOpened> DeskRoom::open_guest(std::int64_t bidder_id, std::int64_t paddle_number,
                                              const Caller& caller) {
  // The head desk is kept as desk id 0, so its openings are told apart from every stored desk's.
  const std::int64_t desk_id = caller.is_head() ? 0 : caller.desk_id;
  std::lock_guard lock(visits_mutex_);
  const auto now = clock_();
  // Pruning on each call keeps visits_ to the last kGuestOpenWindow; an opening exactly two
  // minutes old is already dropped.
  std::erase_if(visits_,
                [now](const GuestVisit& visit) { return now - visit.at >= kGuestOpenWindow; });
  std::vector<GuestOpened> others;
  GuestVisit* own = nullptr;
  for (GuestVisit& visit : visits_) {
    if (visit.bidder_id != bidder_id || visit.paddle_number != paddle_number) continue;
    // There is at most one visit per desk and guest, since the caller's own is updated in place
    // rather than added again.
    if (visit.desk_id == desk_id) {
      own = &visit;
    } else {
      // ago is in whole seconds, truncated: 95.7 s becomes 95.
      others.push_back(
          {visit.desk, std::chrono::duration_cast<std::chrono::seconds>(now - visit.at)});
    }
  }
  if (own != nullptr) {
    own->desk = caller.who();
    own->at = now;
  } else {
    visits_.push_back({bidder_id, paddle_number, desk_id, caller.who(), now});
  }
  // The smallest ago first is the latest opening first; ties keep the order of visits_.
  std::stable_sort(others.begin(), others.end(),
                   [](const GuestOpened& a, const GuestOpened& b) { return a.ago < b.ago; });
  return others;
}

void DeskRoom::set_clock(SteadyClock clock) {
  std::lock_guard lock(visits_mutex_);
  // Locked with visits_mutex_ because open_guest reads clock_ under that lock.
  clock_ = std::move(clock);
}

void DeskRoom::seen(std::int64_t desk_id) {
  const auto now = std::chrono::system_clock::now();
  std::lock_guard lock(mutex_);
  // Only the latest time per desk is kept, and entries are never removed.
  seen_[desk_id] = now;
}

std::optional<std::chrono::system_clock::time_point> DeskRoom::last_seen(
    std::int64_t desk_id) const {
  std::lock_guard lock(mutex_);
  const auto found = seen_.find(desk_id);
  if (found == seen_.end()) return std::nullopt;
  return found->second;
}

}  // namespace gavel
