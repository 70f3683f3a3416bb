#include "engine/line/LossChain.h"

#include <algorithm>

namespace engine {

TLossChain::TLossChain(std::uint32_t seed) : Random_(seed == 0 ? 1 : seed) {}

void TLossChain::SetLoss(double percent, double burst)
{
    P_ = std::clamp(percent, 0.0, 100.0) / 100.0;
    if (P_ <= 0 || P_ >= 1) {
        StayBad_ = GoBad_ = P_;
        return;
    }
    // A run of losses ends with probability 1 - StayBad_ after each, so its
    // mean length is 1 / (1 - StayBad_); the way in is then chosen so that
    // the chain loses p of all packets in the long run. At StayBad_ = p both
    // are p: independent losses.
    StayBad_ = std::max(P_, 1.0 - 1.0 / std::max(burst, 1.0));
    GoBad_ = P_ * (1.0 - StayBad_) / (1.0 - P_);
}

bool TLossChain::Lose()
{
    if (P_ <= 0)
        return false;
    if (Scripted_)
        return Next(Sent_);
    Bad_ = Uniform_(Random_) < (Bad_ ? StayBad_ : GoBad_);
    return Bad_;
}

bool TLossChain::LoseAgain()
{
    if (P_ <= 0)
        return false;
    if (Scripted_)
        return Next(Again_);
    return Uniform_(Random_) < P_;
}

void TLossChain::Script(std::vector<bool> sent, std::vector<bool> again)
{
    Scripted_ = true;
    Sent_.assign(sent.begin(), sent.end());
    Again_.assign(again.begin(), again.end());
}

bool TLossChain::Next(std::deque<bool>& fates)
{
    if (fates.empty())
        return false;
    const bool lost = fates.front();
    fates.pop_front();
    return lost;
}

} // namespace engine
