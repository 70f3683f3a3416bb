#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace engine {

// Which packets of one direction a lossy line loses: each with probability
// p, in bursts of a mean length (a two-state Gilbert-Elliott chain whose bad
// state loses every packet). A burst of 1 loses each packet independently.
class TLossChain {
public:
    explicit TLossChain(std::uint32_t seed);

    // p in percent (0: nothing is lost); burst: the mean length of a run of
    // losses in packets, from 1.
    void SetLoss(double percent, double burst);
    bool Lossy() const { return P_ > 0; }

    // The next packet's fate.
    bool Lose();
    // A retransmission's fate: it leaves long after the burst that lost the
    // packet, so it is lost with p alone.
    bool LoseAgain();
    // From now on the fates of the packets sent are these in turn, those of
    // the retransmissions (of each lost packet, in the order they were lost)
    // again, and nothing is lost after them: a line that loses the packets
    // one names.
    void Script(std::vector<bool> sent, std::vector<bool> again = {});

private:
    static bool Next(std::deque<bool>& fates);

    double P_ = 0;
    double StayBad_ = 0; // a loss follows a loss
    double GoBad_ = 0;   // a loss follows a packet that got through
    bool Bad_ = false;
    bool Scripted_ = false;
    std::deque<bool> Sent_;
    std::deque<bool> Again_;
    std::minstd_rand Random_;
    std::uniform_real_distribution<double> Uniform_{0.0, 1.0};
};

} // namespace engine
