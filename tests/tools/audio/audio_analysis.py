"""Signal analysis for the audio tests: alignment, likeness and tone measurements of 16-bit PCM.

Every function takes numpy arrays of samples on the 16-bit scale (one channel; interleaved data is split by
the caller) and plain numbers, and returns plain numbers, so the results serialise to JSON as they are.
"""

from math import gcd

import numpy as np
from scipy import signal as sps

FULL_SCALE = 32768.0


def read_pcm16(path, channels=1):
    """Raw signed 16-bit little-endian samples as float64, shaped (frames, channels) when channels > 1."""
    data = np.fromfile(path, dtype="<i2").astype(np.float64)
    if channels > 1:
        data = data[: len(data) - len(data) % channels].reshape(-1, channels)
    return data


def delay(reference, signal, max_lag=None):
    """The lag L at which signal[n + L] best matches reference[n] (cross-correlation peak).

    A positive lag means the signal runs late. With max_lag only |L| <= max_lag is searched.
    """
    reference = np.asarray(reference, dtype=np.float64)
    signal = np.asarray(signal, dtype=np.float64)
    corr = sps.correlate(signal, reference, mode="full", method="fft")
    lags = sps.correlation_lags(len(signal), len(reference), mode="full")
    if max_lag is not None:
        keep = np.abs(lags) <= max_lag
        corr, lags = corr[keep], lags[keep]
    return int(lags[int(np.argmax(corr))])


def aligned(reference, signal, lag):
    """The overlapping parts of reference[n] and signal[n + lag], equally long."""
    reference = np.asarray(reference, dtype=np.float64)
    signal = np.asarray(signal, dtype=np.float64)
    if lag >= 0:
        signal = signal[lag:]
    else:
        reference = reference[-lag:]
    n = min(len(reference), len(signal))
    return reference[:n], signal[:n]


def lowpass(samples, rate, cutoff_hz):
    """Zero-phase 8th-order Butterworth low-pass; cutoff at or above Nyquist returns the input."""
    if cutoff_hz is None or cutoff_hz >= rate / 2:
        return np.asarray(samples, dtype=np.float64)
    sos = sps.butter(8, cutoff_hz, btype="low", fs=rate, output="sos")
    return sps.sosfiltfilt(sos, np.asarray(samples, dtype=np.float64))


def correlation(reference, signal, lag=None, rate=48000, cutoff_hz=None, max_lag=4800):
    """Pearson correlation of the aligned, optionally band-limited signals, with the lag used.

    Without a lag it is found by cross-correlation within max_lag.
    """
    reference = lowpass(reference, rate, cutoff_hz)
    signal = lowpass(signal, rate, cutoff_hz)
    if lag is None:
        lag = delay(reference, signal, max_lag)
    a, b = aligned(reference, signal, lag)
    if len(a) < 2 or np.std(a) == 0 or np.std(b) == 0:
        return 0.0, lag
    return float(np.corrcoef(a, b)[0, 1]), lag


def timeline(reference, signal, part, max_lag, local_lag, quiet_db=-45.0):
    """How the whole reference came through: one lag for all of it, then each part on its own near that lag.

    The lag is found within max_lag for the whole reference at once, and the whole correlation taken there.
    Each part of `part` samples then has its own lag searched within local_lag of that one, and its
    correlation taken at its own lag: a stretch lost or repeated (a jump of the delay, a start that stalled)
    moves the own lags of the parts after it, and a gap spoils the correlation of its part. Parts whose
    reference is quieter than quiet_db carry nothing to compare and are marked quiet.
    """
    reference = np.asarray(reference, dtype=np.float64)
    signal = np.asarray(signal, dtype=np.float64)
    value, lag = correlation(reference, signal, max_lag=max_lag)

    def heard(start, length):  # signal[start:start + length], silence outside the recording
        out = np.zeros(length)
        lo, hi = max(start, 0), min(start + length, len(signal))
        if hi > lo:
            out[lo - start : hi - start] = signal[lo:hi]
        return out

    parts = []
    for at in range(0, len(reference) - part + 1, part):
        piece = reference[at : at + part]
        level = level_db(piece, 0, part)
        entry = {"at": at, "level_db": level, "quiet": bool(level < quiet_db), "correlation": 0.0, "lag": lag}
        if not entry["quiet"]:
            # Within local_lag of the one lag: the window starts local_lag early, so its lag 0 is lag - local_lag.
            window = heard(at + lag - local_lag, part + 2 * local_lag)
            corr = sps.correlate(window, piece, mode="valid", method="fft")
            entry["lag"] = lag - local_lag + int(np.argmax(corr))
            entry["correlation"], _ = correlation(piece, heard(at + entry["lag"], part), lag=0)
        parts.append(entry)
    return {"lag": int(lag), "correlation": value, "parts": parts}


def snr_db(reference, signal, lag=0):
    """Signal-to-noise ratio of signal against reference (aligned at lag), in dB."""
    a, b = aligned(reference, signal, lag)
    noise = np.sum((b - a) ** 2)
    power = np.sum(a**2)
    if noise == 0:
        return float("inf")
    return float(10.0 * np.log10(power / noise))


def tone(samples, rate):
    """Frequency (Hz), level (dB relative to a full-scale sine) and THD+N (dB) of a single tone.

    The frequency comes from a windowed FFT peak refined by a least-squares sine fit; THD+N is the power
    left after removing the fitted sine (and the mean) relative to the fitted sine's power.
    """
    x = np.asarray(samples, dtype=np.float64)
    x = x - np.mean(x)
    n = len(x)
    window = np.hanning(n)
    spectrum = np.abs(np.fft.rfft(x * window))
    k = int(np.argmax(spectrum[1:])) + 1
    if 1 <= k < len(spectrum) - 1:
        a, b, c = np.log(spectrum[k - 1 : k + 2] + 1e-12)
        k = k + 0.5 * (a - c) / (a - 2 * b + c)
    freq = k * rate / n
    t = np.arange(n) / rate

    def fit(f):
        basis = np.column_stack([np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t)])
        coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
        return coef, basis @ coef

    # Refine the frequency by minimising the residual around the FFT estimate.
    step = rate / n
    for _ in range(40):
        candidates = [freq - step, freq, freq + step]
        errors = [np.sum((x - fit(f)[1]) ** 2) for f in candidates]
        best = int(np.argmin(errors))
        if best == 1:
            step /= 2
        freq = candidates[best]
    coef, fitted = fit(freq)
    amplitude = float(np.hypot(*coef))
    residual = x - fitted
    level_db = 20.0 * np.log10(max(amplitude, 1e-12) / FULL_SCALE)
    sine_power = amplitude**2 / 2
    thdn_db = 10.0 * np.log10(max(np.mean(residual**2), 1e-20) / max(sine_power, 1e-20))
    return {"frequency": float(freq), "level_db": float(level_db), "amplitude": amplitude, "thdn_db": float(thdn_db)}


def activity(samples, rate, threshold_db=-40.0, window_ms=5.0):
    """First and last sample of the windows whose RMS reaches threshold_db (relative to full scale).

    The signal is cut into windows of window_ms; the onset is the first sample of the first loud window,
    the end the last sample of the last one. (-1, -1) when no window is loud.
    """
    x = np.asarray(samples, dtype=np.float64)
    size = max(1, int(rate * window_ms / 1000.0))
    count = len(x) // size
    if count == 0:
        return -1, -1
    windows = x[: count * size].reshape(count, size)
    rms = np.sqrt(np.mean(windows**2, axis=1))
    loud = np.nonzero(rms >= FULL_SCALE * 10.0 ** (threshold_db / 20.0))[0]
    if len(loud) == 0:
        return -1, -1
    return int(loud[0] * size), int((loud[-1] + 1) * size - 1)


def level_db(samples, start, stop):
    """RMS level of samples[start:stop] in dB relative to full scale (-200 for silence)."""
    x = np.asarray(samples[start:stop], dtype=np.float64)
    if len(x) == 0:
        return -200.0
    power = np.mean(x**2)
    return float(10.0 * np.log10(power / FULL_SCALE**2)) if power > 0 else -200.0


def resample(samples, source_rate, target_rate):
    """The samples at target_rate: polyphase resampling with a Kaiser-windowed low-pass."""
    g = gcd(int(source_rate), int(target_rate))
    return sps.resample_poly(np.asarray(samples, dtype=np.float64), target_rate // g, source_rate // g)
