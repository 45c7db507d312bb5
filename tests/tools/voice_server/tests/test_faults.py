import unittest

from vserver import faults, packet


def server_datagram(ptype, pid, step=None):
    body = bytes([step]) if step is not None else b"xx"
    return bytes(8) + pid.to_bytes(2, "big") + bytes([ptype]) + body


def run(injector, datagrams, direction="out"):
    out, actions = [], []
    for datagram in datagrams:
        passed, action = injector.pass_datagram(datagram, direction, 0)
        out += passed
        actions.append(action)
    return out, actions


class Rules(unittest.TestCase):
    def test_drop_by_type_and_id(self):
        injector = faults.Fault_Injector([{"action": "drop", "types": ["COMMAND"], "ids": [1]}])
        datagrams = [server_datagram(packet.COMMAND, i) for i in range(3)] + [server_datagram(packet.ACK, 1)]
        out, actions = run(injector, datagrams)
        self.assertEqual(out, [datagrams[0], datagrams[2], datagrams[3]])
        self.assertEqual(actions, [None, "drop", None, None])

    def test_direction_skip_and_count(self):
        injector = faults.Fault_Injector([{"action": "duplicate", "direction": "out", "skip": 1, "count": 2}])
        datagrams = [server_datagram(packet.PING, i) for i in range(5)]
        self.assertEqual(run(injector, datagrams, "in")[0], datagrams)
        out, _ = run(injector, datagrams)
        d = datagrams
        self.assertEqual(out, [d[0], d[1], d[1], d[2], d[2], d[3], d[4]])

    def test_reorder_releases_after_the_next_datagrams_or_in_time(self):
        injector = faults.Fault_Injector([{"action": "reorder", "ids": [0], "hold": 2, "max_hold_ms": 100}])
        d = [server_datagram(packet.COMMAND, i) for i in range(4)]
        self.assertEqual(run(injector, d)[0], [d[1], d[2], d[0], d[3]])
        injector.pass_datagram(d[0], "out", 0)
        self.assertEqual(injector.release("out", 99), [])
        self.assertEqual(injector.release("out", 100), [d[0]])

    def test_delay(self):
        injector = faults.Fault_Injector([{"action": "delay", "delay_ms": 30}])
        datagram = server_datagram(packet.VOICE, 0)
        self.assertEqual(injector.pass_datagram(datagram, "in", 10), ([], "delay"))
        self.assertEqual(injector.next_release(), 40)
        self.assertEqual(injector.release("in", 40), [datagram])

    def test_init_steps_only_match_init_packets(self):
        injector = faults.Fault_Injector([{"action": "drop", "steps": [1]}])
        init1 = server_datagram(packet.INIT1 | 0x80, 101, step=1)
        init3 = server_datagram(packet.INIT1 | 0x80, 101, step=3)
        command = server_datagram(packet.COMMAND, 1)
        self.assertEqual(run(injector, [init1, init3, command])[1], ["drop", None, None])

    def test_probability_is_repeatable_by_seed(self):
        d = [server_datagram(packet.COMMAND, i) for i in range(1000)]
        first = run(faults.Fault_Injector([{"action": "drop", "probability": 0.3}], seed=9), d)[1]
        second = run(faults.Fault_Injector([{"action": "drop", "probability": 0.3}], seed=9), d)[1]
        self.assertEqual(first, second)
        self.assertTrue(250 < first.count("drop") < 350)

    def test_unknown_action_is_refused(self):
        with self.assertRaises(ValueError):
            faults.Fault_Injector([{"action": "corrupt"}])


if __name__ == "__main__":
    unittest.main()
