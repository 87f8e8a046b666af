// Replaced by the rule widgets sources.
