#pragma once

namespace quintrel {

// The result of befriending a driver from a leaderboard row.
enum class BefriendOutcome { requestSent, accepted, busy, failed };

} // namespace quintrel
