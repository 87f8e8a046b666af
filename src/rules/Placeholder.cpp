// Replaced by the rule tree sources.
