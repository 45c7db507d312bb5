"""Switches that drop, duplicate, reorder or delay chosen datagrams on their way in or out.

A rule (a JSON object) names an action and what it matches:
  action       "drop", "duplicate", "reorder" (hold until `hold` later datagrams of the same direction have
               passed, at most `max_hold_ms`) or "delay" (hold for `delay_ms`)
  direction    "in" (client to server), "out" (server to client) or "both" (default)
  types        packet type names or numbers (default: every type)
  ids          packet ids (default: every id)
  steps        INIT1 steps (only INIT1 datagrams match a rule that names steps)
  probability  chance that a matching datagram is hit (default 1), drawn from the seeded generator
  skip         matching datagrams let through before the rule starts hitting (default 0)
  count        datagrams the rule hits at most (default: no limit)
The first rule that hits a datagram decides; a datagram that no rule hits passes unchanged.
"""

import random

from . import packet


class Datagram_Info:
    """Type, packet id and INIT step of a datagram in either layout."""

    def __init__(self, datagram, direction):
        header = packet.CLIENT_HEADER if direction == "in" else packet.SERVER_HEADER
        self.size = len(datagram)
        self.ptype = datagram[header - 1] & 0x0F if len(datagram) >= header else None
        self.packet_id = int.from_bytes(datagram[8:10], "big") if len(datagram) >= 10 else None
        step_at = 17 if direction == "in" else 11
        self.step = datagram[step_at] if self.ptype == packet.INIT1 and len(datagram) > step_at else None


class Rule:
    def __init__(self, desc):
        self.action = desc["action"]
        if self.action not in ("drop", "duplicate", "reorder", "delay"):
            raise ValueError("unknown fault action %r" % self.action)
        self.direction = desc.get("direction", "both")
        if self.direction not in ("in", "out", "both"):
            raise ValueError("unknown direction %r" % self.direction)
        types = desc.get("types")
        self.types = None if types is None else {packet.type_value(t) for t in types}
        ids = desc.get("ids")
        self.ids = None if ids is None else set(ids)
        steps = desc.get("steps")
        self.steps = None if steps is None else set(steps)
        self.probability = float(desc.get("probability", 1.0))
        self.skip = int(desc.get("skip", 0))
        self.count = desc.get("count")
        self.hold = int(desc.get("hold", 1))
        self.max_hold_ms = int(desc.get("max_hold_ms", 200))
        self.delay_ms = int(desc.get("delay_ms", 50))
        self.matched = 0
        self.hits = 0

    def matches(self, info, direction):
        if self.direction != "both" and self.direction != direction:
            return False
        if self.types is not None and info.ptype not in self.types:
            return False
        if self.ids is not None and info.packet_id not in self.ids:
            return False
        if self.steps is not None and info.step not in self.steps:
            return False
        return True


class Held:
    def __init__(self, datagram, release_at, passes_left):
        self.datagram = datagram
        self.release_at = release_at
        self.passes_left = passes_left


class Fault_Injector:
    """Applies the rules to each datagram. pass_datagram() returns what goes on now (possibly nothing, or two
    copies, or held ones released by this one); release() returns held datagrams whose time has come."""

    def __init__(self, rules=(), seed=0):
        self.set_rules(rules, seed)

    def set_rules(self, rules, seed=0):
        self.rules = [Rule(desc) for desc in rules]
        self.random = random.Random(seed)
        self.held = {"in": [], "out": []}

    def pass_datagram(self, datagram, direction, now):
        """(datagrams to deliver now, the action applied or None)."""
        info = Datagram_Info(datagram, direction)
        action = None
        for rule in self.rules:
            if not rule.matches(info, direction):
                continue
            if rule.count is not None and rule.hits >= rule.count:
                continue
            rule.matched += 1
            if rule.matched <= rule.skip:
                continue
            if rule.probability < 1.0 and self.random.random() >= rule.probability:
                continue
            rule.hits += 1
            action = rule
            break
        if action is None:
            return [datagram] + self._count_pass(direction), None
        if action.action == "drop":
            return [], "drop"
        if action.action == "duplicate":
            return [datagram, datagram] + self._count_pass(direction), "duplicate"
        if action.action == "reorder":
            self.held[direction].append(Held(datagram, now + action.max_hold_ms, action.hold))
            return [], "reorder"
        self.held[direction].append(Held(datagram, now + action.delay_ms, None))
        return [], "delay"

    def _count_pass(self, direction):
        out = []
        keep = []
        for held in self.held[direction]:
            if held.passes_left is not None:
                held.passes_left -= 1
                if held.passes_left <= 0:
                    out.append(held.datagram)
                    continue
            keep.append(held)
        self.held[direction] = keep
        return out

    def release(self, direction, now):
        """Held datagrams of a direction whose time has come."""
        out = [h.datagram for h in self.held[direction] if h.release_at <= now]
        self.held[direction] = [h for h in self.held[direction] if h.release_at > now]
        return out

    def next_release(self):
        times = [h.release_at for d in self.held.values() for h in d]
        return min(times) if times else None

    def summary(self):
        return [{"action": r.action, "direction": r.direction, "matched": r.matched, "hits": r.hits}
                for r in self.rules]
