#include "engine/relay/HostRules.h"

namespace engine {

void TLiveRules::Set(const std::vector<THostRule>& rules)
{
    std::vector<std::shared_ptr<TRuleInForce>> inForce;
    inForce.reserve(rules.size());
    for (const THostRule& rule : rules)
        inForce.push_back(std::make_shared<TRuleInForce>(rule));
    std::lock_guard guard(Lock_);
    Rules_ = std::move(inForce);
}

std::vector<THostRule> TLiveRules::Rules() const
{
    std::lock_guard guard(Lock_);
    std::vector<THostRule> rules;
    rules.reserve(Rules_.size());
    for (const auto& r : Rules_)
        rules.push_back(r->Rule);
    return rules;
}

std::shared_ptr<const TRuleInForce> TLiveRules::Match(std::string_view host, int port) const
{
    std::lock_guard guard(Lock_);
    for (const auto& r : Rules_) {
        if (r->Rule.Matches(host, port))
            return r;
    }
    return nullptr;
}

} // namespace engine
