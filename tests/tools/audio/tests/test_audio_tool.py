"""The audio test tooling's own checks: its measurements on signals with known answers, and the Ogg
splitter on streams made by Debian's encoders."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "audio_tool.py")
sys.path.insert(0, os.path.join(HERE, ".."))
import audio_analysis  # noqa: E402


def tool(*args):
    out = subprocess.run([sys.executable, TOOL, *args], check=True, capture_output=True, text=True, timeout=120)
    return json.loads(out.stdout)


class AnalysisTest(unittest.TestCase):
    def test_tone_frequency_level_and_distortion(self):
        rate = 48000
        t = np.arange(rate) / rate
        clean = 8192 * np.sin(2 * np.pi * 997.3 * t + 0.4)
        rng = np.random.default_rng(1)
        noisy = clean + rng.normal(0, 8192 / np.sqrt(2) * 10 ** (-40 / 20), rate)  # 40 dB below the tone
        result = audio_analysis.tone(noisy, rate)
        self.assertAlmostEqual(result["frequency"], 997.3, delta=0.01)
        self.assertAlmostEqual(result["level_db"], 20 * np.log10(0.25), delta=0.01)
        self.assertAlmostEqual(result["thdn_db"], -40.0, delta=0.5)

    def test_delay_in_both_directions(self):
        rng = np.random.default_rng(2)
        reference = rng.normal(0, 1000, 20000)
        for lag in (37, -12, 0):
            signal = np.roll(reference, lag)
            self.assertEqual(audio_analysis.delay(reference, signal, 200), lag)

    def test_correlation_aligns_and_band_limits(self):
        rng = np.random.default_rng(3)
        reference = rng.normal(0, 1000, 48000)
        delayed = np.concatenate([np.zeros(100), reference])[:48000]
        value, lag = audio_analysis.correlation(reference, delayed, rate=48000)
        self.assertEqual(lag, 100)
        self.assertGreater(value, 0.999)
        # High-frequency noise added on top disappears below the cut-off.
        hiss = audio_analysis.lowpass(rng.normal(0, 1000, 48000), 48000, None)
        hiss = hiss - audio_analysis.lowpass(hiss, 48000, 12000)
        low = audio_analysis.lowpass(reference, 48000, 4000)
        value, _ = audio_analysis.correlation(low, low + hiss, lag=0, rate=48000, cutoff_hz=4000)
        self.assertGreater(value, 0.99)

    def test_timeline_shows_a_jump_a_gap_and_quiet_parts(self):
        rng = np.random.default_rng(4)
        reference = rng.normal(0, 1000, 8 * 4800)
        reference[4800:9600] = 0  # a quiet part
        heard = np.concatenate([np.zeros(300), reference])
        heard[300 + 3 * 4800 : 300 + 4 * 4800] = 0  # a gap: the fourth part is lost
        heard = np.concatenate([heard[: 300 + 6 * 4800], heard[300 + 6 * 4800 + 480 :]])  # 10 ms lost: a jump
        result = audio_analysis.timeline(reference, heard, part=4800, max_lag=2000, local_lag=960)
        self.assertEqual(result["lag"], 300)
        parts = result["parts"]
        self.assertEqual([p["quiet"] for p in parts], [False, True] + [False] * 6)
        for i in (0, 2, 4, 5):
            self.assertGreater(parts[i]["correlation"], 0.99)
            self.assertEqual(parts[i]["lag"], 300)
        self.assertLess(parts[3]["correlation"], 0.1)
        for i in (6, 7):
            self.assertEqual(parts[i]["lag"], 300 - 480)
        self.assertGreater(parts[7]["correlation"], 0.99)

    def test_resampling_keeps_a_tone_and_the_duration(self):
        t = np.arange(22050) / 22050
        tone = 8192 * np.sin(2 * np.pi * 1000.0 * t)
        out = audio_analysis.resample(tone, 22050, 48000)
        self.assertEqual(len(out), 48000)
        result = audio_analysis.tone(out[480:-480], 48000)
        self.assertAlmostEqual(result["frequency"], 1000.0, delta=0.05)
        self.assertAlmostEqual(result["level_db"], 20 * np.log10(0.25), delta=0.05)

    def test_windowed_tone_analysis_ignores_a_short_gap(self):
        rate = 48000
        t = np.arange(rate) / rate
        tone = (8192 * np.sin(2 * np.pi * 1000.0 * t)).astype(np.int16)
        tone[20000:22000] = 0  # an underrun's gap
        tone[-9600:] = 0  # the sound ended before the recording
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "sig.raw")
            tone.tofile(path)
            whole = tool("tone-analysis", path, "--rate", str(rate))
            typical = tool("tone-analysis", path, "--rate", str(rate), "--window", "4800")
        self.assertLess(whole["level_db"], 20 * np.log10(0.25) - 0.1)
        self.assertAlmostEqual(typical["level_db"], 20 * np.log10(0.25), delta=0.05)
        self.assertAlmostEqual(typical["frequency"], 1000.0, delta=1.0)

    def test_snr(self):
        reference = np.full(1000, 1000.0)
        self.assertAlmostEqual(audio_analysis.snr_db(reference, reference + 10.0), 40.0, places=6)


class FixtureTest(unittest.TestCase):
    def test_opus_and_speex_streams_split_into_their_packets(self):
        with tempfile.TemporaryDirectory() as tmp:
            raw = os.path.join(tmp, "tone.raw")
            tool("tone", raw, "--rate", "48000", "--freq", "440", "--seconds", "1")
            wav = os.path.join(tmp, "tone.wav")
            subprocess.run(["sox", "-t", "raw", "-r", "48000", "-e", "signed-integer", "-b", "16", "-c", "1", raw, wav],
                           check=True)
            opus = os.path.join(tmp, "tone.opus")
            subprocess.run(["opusenc", "--quiet", "--framesize", "20", wav, opus], check=True)
            info = tool("ogg-packets", opus, os.path.join(tmp, "opus.bin"))
            self.assertEqual((info["codec"], info["channels"], info["pre_skip"]), ("opus", 1, 312))
            # One second plus the pre-skip, in 20 ms packets.
            self.assertEqual(info["packets"], 51)

            spx = os.path.join(tmp, "tone.spx")
            subprocess.run(["speexenc", "-w", "--rate", "16000", raw, spx], check=True, capture_output=True)
            info = tool("ogg-packets", spx, os.path.join(tmp, "speex.bin"))
            self.assertEqual((info["codec"], info["rate"], info["frame_size"]), ("speex", 16000, 320))
            with open(os.path.join(tmp, "speex.bin"), "rb") as f:
                first = int.from_bytes(f.read(4), "little")
            self.assertGreater(first, 0)

    def test_speech_fixture_has_the_asked_format(self):
        with tempfile.TemporaryDirectory() as tmp:
            wav = os.path.join(tmp, "speech.wav")
            tool("speech", wav, "--rate", "16000", "--channels", "2")
            out = subprocess.run(["soxi", "-r", wav], check=True, capture_output=True, text=True).stdout.strip()
            channels = subprocess.run(["soxi", "-c", wav], check=True, capture_output=True, text=True).stdout.strip()
            self.assertEqual((out, channels), ("16000", "2"))


if __name__ == "__main__":
    unittest.main()
