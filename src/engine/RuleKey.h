#pragma once

#include <QHashFunctions>

#include <cstdint>

// Names a rule where the rule itself is out of reach (the engine knows no rule tree): the rules
// layer numbers each rule once, never again, so a key outlives its rule without naming another.
struct TRuleKey
{
    std::uint64_t Id = 0; // 0: no rule

    friend bool operator==(TRuleKey, TRuleKey) = default;
};

inline std::size_t qHash(TRuleKey key, std::size_t seed = 0) noexcept
{
    return qHash(key.Id, seed);
}
