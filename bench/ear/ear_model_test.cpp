// The ear model on signals whose answer is known: noise well under a tone's
// masking threshold is not heard and the same noise well above it is; noise
// beside a tone is masked more than the same noise far from it; a copy is
// perfect; more noise never grades better; a slight change of level is
// forgiven where noise of the same energy is not; and a voice-like signal,
// sparse harmonics with pauses between syllables, with modest noise is
// graded rather than pinned at the bottom of the scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ear_model.h"
#include "pattern_processing.h"
#include "peripheral_ear.h"
#include "pitch_bands.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

std::vector<double> Tone(double hz, double amplitude, std::size_t count, double rate = kRate) {
    std::vector<double> tone(count);
    for (std::size_t n = 0; n < count; ++n) tone[n] = amplitude * std::sin(2.0 * kPi * hz * n / rate);
    return tone;
}

// Noise in a band around centre (about 100 Hz wide), of the given rms: a sum
// of sines at random phases.
std::vector<double> BandNoise(double centre, double rms, std::size_t count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
    constexpr int kPartials = 20;
    std::vector<double> noise(count, 0.0);
    for (int p = 0; p < kPartials; ++p) {
        const double hz = centre - 50.0 + 100.0 * p / kPartials;
        const double start = phase(random);
        for (std::size_t n = 0; n < count; ++n) noise[n] += std::sin(2.0 * kPi * hz * n / kRate + start);
    }
    const double scale = rms / std::sqrt(kPartials / 2.0);
    for (double& value : noise) value *= scale;
    return noise;
}

std::vector<double> WhiteNoise(double rms, std::size_t count, unsigned seed = 3) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, rms);
    std::vector<double> noise(count);
    for (double& value : noise) value = normal(random);
    return noise;
}

std::vector<std::int16_t> Rounded(const std::vector<double>& signal) {
    std::vector<std::int16_t> out(signal.size());
    for (std::size_t n = 0; n < signal.size(); ++n)
        out[n] = static_cast<std::int16_t>(std::clamp(std::lround(signal[n]), -32768L, 32767L));
    return out;
}

std::vector<double> Sum(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> sum(a.size());
    for (std::size_t n = 0; n < a.size(); ++n) sum[n] = a[n] + b[n];
    return sum;
}

pelorin::ear::Judgement JudgeSignals(const std::vector<double>& original, const std::vector<double>& coded,
                                     double rate = kRate) {
    const std::vector<std::int16_t> a = Rounded(original);
    const std::vector<std::int16_t> b = Rounded(coded);
    return pelorin::ear::Judge(a.data(), b.data(), a.size(), rate);
}

// The tone alone, judged against the tone with the noise added.
pelorin::ear::Judgement ToneWithNoise(double noiseHz, double noiseRms) {
    const std::size_t count = 2 * static_cast<std::size_t>(kRate);
    const std::vector<double> tone = Tone(1000.0, 10000.0, count);
    return JudgeSignals(tone, Sum(tone, BandNoise(noiseHz, noiseRms, count)));
}

// A voice-like signal: harmonics of a 120 Hz fundamental under two
// formants, in syllables of 180 ms (a raised-cosine envelope) with 70 ms of
// digital silence between them, peaking at about -12 dB of full scale.
std::vector<double> Voice(double rate, std::size_t count) {
    std::vector<double> voice(count, 0.0);
    const double fundamental = 120.0;
    for (int h = 1; fundamental * h < std::min(5000.0, rate / 2.0); ++h) {
        const double hz = fundamental * h;
        const double formants = std::exp(-std::pow((hz - 600.0) / 250.0, 2.0)) +
                                0.5 * std::exp(-std::pow((hz - 1800.0) / 400.0, 2.0)) + 0.02;
        for (std::size_t n = 0; n < count; ++n) voice[n] += formants * std::sin(2.0 * kPi * hz * n / rate + h);
    }
    const auto syllable = static_cast<std::size_t>(0.18 * rate);
    const auto pause = static_cast<std::size_t>(0.07 * rate);
    double peak = 0.0;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t at = n % (syllable + pause);
        const double envelope = at < syllable ? 0.5 - 0.5 * std::cos(2.0 * kPi * at / syllable) : 0.0;
        voice[n] *= envelope;
        peak = std::max(peak, std::fabs(voice[n]));
    }
    for (double& value : voice) value *= 8000.0 / peak;
    return voice;
}

// The voice with noise that follows its level, as a block coder's does:
// each 28-sample block's noise a fixed ratio under the block's rms.
std::vector<double> VoiceWithNoise(const std::vector<double>& voice, double snrDb) {
    std::vector<double> coded = voice;
    const std::vector<double> white = WhiteNoise(1.0, voice.size());
    constexpr std::size_t kBlock = 28;
    for (std::size_t start = 0; start < voice.size(); start += kBlock) {
        const std::size_t end = std::min(voice.size(), start + kBlock);
        double energy = 0.0;
        for (std::size_t n = start; n < end; ++n) energy += voice[n] * voice[n];
        const double rms = std::sqrt(energy / (end - start));
        for (std::size_t n = start; n < end; ++n) coded[n] += white[n] * rms * std::pow(10.0, -snrDb / 20.0);
    }
    return coded;
}

TEST(EarModel, NoiseUnderATonesMaskIsNotHeardAndAboveItIs) {
    // The tone's rms is about 7071: noise 37 dB under it, beside it, lies
    // under its mask (a tone masks noise some 20 to 25 dB under it); the
    // same noise as loud as the tone lies above it.
    const pelorin::ear::Judgement masked = ToneWithNoise(1000.0, 100.0);
    const pelorin::ear::Judgement heard = ToneWithNoise(1000.0, 7000.0);
    EXPECT_LT(masked.totalNmrDb, -20.0);
    EXPECT_GT(heard.totalNmrDb, masked.totalNmrDb + 15.0);
    EXPECT_GT(masked.grade, -0.1);
    EXPECT_LT(heard.grade, -1.8);
    EXPECT_EQ(masked.relativeDisturbedFrames, 0.0);
    EXPECT_GT(heard.relativeDisturbedFrames, 0.9);
    EXPECT_LT(masked.noiseLoudness * 10.0, heard.noiseLoudness);
    EXPECT_LT(masked.averageDistortedBlock + 1.0, heard.averageDistortedBlock);
}

TEST(EarModel, NoiseBesideTheToneIsMaskedAndFarFromItIsNot) {
    // The same noise, 37 dB under the tone: masked a tenth of an octave
    // above it, heard three octaves above.
    const pelorin::ear::Judgement beside = ToneWithNoise(1100.0, 100.0);
    const pelorin::ear::Judgement far = ToneWithNoise(8000.0, 100.0);
    EXPECT_LT(beside.totalNmrDb + 30.0, far.totalNmrDb);
    EXPECT_GT(beside.grade, -0.1);
    EXPECT_LT(far.grade, -2.5);
    // And the octaves say where: the far noise in the top one (8 kHz and
    // up), well over the octave of the tone, which masks its own.
    const double* octaves = far.octaveNmrDb;
    EXPECT_EQ(std::max_element(octaves, octaves + pelorin::ear::kOctaves) - octaves, pelorin::ear::kOctaves - 1);
    EXPECT_GT(far.octaveNmrDb[pelorin::ear::kOctaves - 1], far.octaveNmrDb[3] + 20.0);
}

TEST(EarModel, ACopyIsPerfect) {
    const std::size_t count = static_cast<std::size_t>(kRate);
    for (const std::vector<double>& signal : {Tone(440.0, 8000.0, count), Voice(kRate, count)}) {
        const pelorin::ear::Judgement copy = JudgeSignals(signal, signal);
        EXPECT_GT(copy.frames, 0u);
        EXPECT_LT(copy.totalNmrDb, -90.0);
        EXPECT_EQ(copy.noiseLoudness, 0.0);
        EXPECT_EQ(copy.averageDistortedBlock, 0.0);
        EXPECT_EQ(copy.modulationDifference, 0.0);
        EXPECT_EQ(copy.grade, 0.0);
    }
}

TEST(EarModel, MoreNoiseNeverGradesBetter) {
    // A chord of three tones with white noise ever louder, and the voice
    // with noise that follows its level ever nearer to it.
    const std::size_t count = 2 * static_cast<std::size_t>(kRate);
    const std::vector<double> chord =
        Sum(Sum(Tone(220.0, 4000.0, count), Tone(330.0, 3000.0, count)), Tone(2500.0, 1000.0, count));
    const std::vector<double> voice = Voice(kRate, count);
    pelorin::ear::Judgement chordBefore, voiceBefore;
    for (double db : {-80.0, -60.0, -50.0, -40.0, -30.0, -20.0, -10.0}) {
        SCOPED_TRACE(db);
        const pelorin::ear::Judgement chordNoisy =
            JudgeSignals(chord, Sum(chord, WhiteNoise(5000.0 * std::pow(10.0, db / 20.0), count)));
        const pelorin::ear::Judgement voiceNoisy = JudgeSignals(voice, VoiceWithNoise(voice, -db));
        if (db > -80.0) {
            EXPECT_LE(chordNoisy.grade, chordBefore.grade);
            EXPECT_GT(chordNoisy.totalNmrDb, chordBefore.totalNmrDb);
            EXPECT_LE(voiceNoisy.grade, voiceBefore.grade);
            EXPECT_GT(voiceNoisy.totalNmrDb, voiceBefore.totalNmrDb);
        }
        chordBefore = chordNoisy;
        voiceBefore = voiceNoisy;
    }
    // The ends of the scale: noise 80 dB down is not heard, noise 10 dB down is.
    EXPECT_LT(chordBefore.grade, -3.0);
    EXPECT_LT(voiceBefore.grade, -2.5);
}

TEST(EarModel, AVoiceWithModestNoiseIsGraded) {
    // Noise 30 dB under the voice, block by block, as a 4-bit coder leaves
    // it, at the two rates voices come at: perceptible, not the worst the
    // scale has; 20 dB under it is worse, and 40 dB under it better.
    for (double rate : {22050.0, 44100.0}) {
        SCOPED_TRACE(rate);
        const std::vector<double> voice = Voice(rate, 3 * static_cast<std::size_t>(rate));
        const double grade30 = JudgeSignals(voice, VoiceWithNoise(voice, 30.0), rate).grade;
        const double grade20 = JudgeSignals(voice, VoiceWithNoise(voice, 20.0), rate).grade;
        const double grade40 = JudgeSignals(voice, VoiceWithNoise(voice, 40.0), rate).grade;
        EXPECT_GT(grade30, -3.0);
        EXPECT_LT(grade30, -0.3);
        EXPECT_LT(grade20, grade30 - 0.2);
        EXPECT_GT(grade40, grade30 + 0.2);
    }
}

TEST(EarModel, NoiseThatFollowsTheSpectrumGradesBetterThanFlatNoise) {
    // Harmonics of 220 Hz falling 6 dB an octave, with noise 30 dB under
    // them: flat, or through the same kind of slope (a one-pole low-pass).
    // Of the same energy, the noise that lies under the strong partials is
    // masked where the flat noise fills the weak top bands.
    const std::size_t count = 3 * static_cast<std::size_t>(kRate);
    std::vector<double> chord(count, 0.0);
    for (int h = 1; 220.0 * h < 12000.0; ++h) {
        const std::vector<double> partial = Tone(220.0 * h, 1000.0 / h, count);
        for (std::size_t n = 0; n < count; ++n) chord[n] += partial[n];
    }
    const std::vector<double> flat = WhiteNoise(1.0, count);
    std::vector<double> sloped(count);
    double state = 0.0;
    for (std::size_t n = 0; n < count; ++n) sloped[n] = state = 0.95 * state + flat[n];
    auto judgeWith = [&](const std::vector<double>& noise) {
        double chordEnergy = 0.0, noiseEnergy = 0.0;
        for (std::size_t n = 0; n < count; ++n) {
            chordEnergy += chord[n] * chord[n];
            noiseEnergy += noise[n] * noise[n];
        }
        const double scale = std::sqrt(chordEnergy / noiseEnergy) * std::pow(10.0, -30.0 / 20.0);
        std::vector<double> coded(count);
        for (std::size_t n = 0; n < count; ++n) coded[n] = chord[n] + scale * noise[n];
        return JudgeSignals(chord, coded);
    };
    const pelorin::ear::Judgement flatNoise = judgeWith(flat);
    const pelorin::ear::Judgement following = judgeWith(sloped);
    EXPECT_LT(following.totalNmrDb + 6.0, flatNoise.totalNmrDb);
    EXPECT_GT(following.grade, flatNoise.grade + 0.3);
}

TEST(EarModel, ASlightChangeOfLevelIsForgivenWhereNoiseIsNot) {
    // The chord 1 dB quieter differs from it by an error 19 dB under it;
    // white noise of that energy fills the bands the chord leaves empty.
    const std::size_t count = 2 * static_cast<std::size_t>(kRate);
    const std::vector<double> chord = Sum(Tone(220.0, 4000.0, count), Tone(1500.0, 3000.0, count));
    std::vector<double> quieter = chord;
    double errorEnergy = 0.0;
    for (double& value : quieter) {
        const double before = value;
        value *= std::pow(10.0, -1.0 / 20.0);
        errorEnergy += (value - before) * (value - before);
    }
    const double rms = std::sqrt(errorEnergy / count);
    const pelorin::ear::Judgement level = JudgeSignals(chord, quieter);
    const pelorin::ear::Judgement noise = JudgeSignals(chord, Sum(chord, WhiteNoise(rms, count)));
    EXPECT_GT(level.grade, noise.grade + 1.0);
    EXPECT_LT(level.noiseLoudness, noise.noiseLoudness);
}

TEST(EarModel, SilenceAroundTheSoundIsNotJudged) {
    // A second of digital silence before and after, where the coded sound
    // is silent too, changes nothing the model hears.
    const std::size_t count = static_cast<std::size_t>(kRate);
    const std::vector<double> voice = Voice(kRate, count);
    const std::vector<double> coded = VoiceWithNoise(voice, 30.0);
    std::vector<double> paddedVoice(3 * count, 0.0), paddedCoded(3 * count, 0.0);
    std::copy(voice.begin(), voice.end(), paddedVoice.begin() + count);
    std::copy(coded.begin(), coded.end(), paddedCoded.begin() + count);
    const pelorin::ear::Judgement bare = JudgeSignals(voice, coded);
    const pelorin::ear::Judgement padded = JudgeSignals(paddedVoice, paddedCoded);
    EXPECT_NEAR(padded.grade, bare.grade, 0.05);
    EXPECT_LE(padded.frames, bare.frames + 2);
}

TEST(EarModel, EveryRateIsJudged) {
    // From telephone rates to 96 kHz: the frame's length, the bands and
    // the bandwidth's lines follow the rate, a copy is perfect and noise is
    // heard.
    for (double rate : {8000.0, 11025.0, 16000.0, 32000.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const std::vector<double> voice = Voice(rate, 2 * static_cast<std::size_t>(rate));
        EXPECT_EQ(JudgeSignals(voice, voice, rate).grade, 0.0);
        const pelorin::ear::Judgement noisy = JudgeSignals(voice, VoiceWithNoise(voice, 20.0), rate);
        EXPECT_LT(noisy.grade, -1.0);
        // Frames of 32 to 64 ms, half overlapped: 60 to 125 in two seconds.
        EXPECT_GE(noisy.frames, 55u);
        EXPECT_LE(noisy.frames, 125u);
    }
}

TEST(EarModel, NothingAudibleIsNothingToJudge) {
    const std::vector<std::int16_t> quiet(44100, 1);
    const pelorin::ear::Judgement judged = pelorin::ear::Judge(quiet.data(), quiet.data(), quiet.size(), kRate);
    EXPECT_EQ(judged.frames, 0u);
    EXPECT_EQ(judged.grade, 0.0);
}

TEST(PitchBands, QuarterBarkBandsShareEveryLineWhole) {
    // At 48 kHz the bands from 80 Hz to 18 kHz are the published 109; at
    // 22.05 kHz they stop at the Nyquist frequency. A line inside the range
    // is shared out whole.
    EXPECT_EQ(pelorin::ear::MakePitchBands(48000.0, 2048).count, 109);
    const pelorin::ear::PitchBands narrow = pelorin::ear::MakePitchBands(22050.0, 1024);
    EXPECT_NEAR(pelorin::ear::HzOfBark(narrow.centreBark.back()), 11025.0, 400.0);
    struct Case {
        double rate;
        int length;
    };
    for (const Case c : {Case{48000.0, 2048}, Case{44100.0, 2048}, Case{22050.0, 1024}}) {
        SCOPED_TRACE(c.rate);
        const pelorin::ear::PitchBands bands = pelorin::ear::MakePitchBands(c.rate, c.length);
        std::vector<double> whole(c.length / 2 + 1, 0.0);
        for (const auto& share : bands.shares) whole[share.line] += share.weight;
        const double spacing = c.rate / c.length;
        const double top = std::min(18000.0, c.rate / 2.0) - spacing;
        for (int line = 1; line * spacing < top; ++line) {
            if (line * spacing > 80.0 + spacing) {
                EXPECT_NEAR(whole[line], 1.0, 1e-9) << line * spacing;
            }
        }
    }
}

TEST(Spreading, FlatStaysFlatAndOneBandFallsAwayByItsSlopes) {
    const pelorin::ear::PitchBands bands = pelorin::ear::MakePitchBands(48000.0, 2048);
    const pelorin::ear::Spreading spreading(bands);
    std::vector<double> flat(bands.count, 1.0), spread(bands.count);
    spreading.Spread(flat, spread);
    for (double value : spread) EXPECT_NEAR(value, 1.0, 1e-9);
    // One band at 60 dB near 1 kHz over faint ones: a Bark (four bands)
    // below it the spread lies about 27 dB under; a Bark above it, about
    // 24 + 230 / f - 0.2 * 60 = 12 dB under.
    std::vector<double> single(bands.count, 1e-6);
    const int loud = 36;
    single[loud] = 1e6;
    spreading.Spread(single, spread);
    const double below = 10.0 * std::log10(spread[loud] / spread[loud - 4]);
    const double above = 10.0 * std::log10(spread[loud] / spread[loud + 4]);
    EXPECT_NEAR(below, 27.0, 2.0);
    EXPECT_NEAR(above, 24.0 + 230.0 / bands.centreHz[loud] - 12.0, 2.0);
}

TEST(Adaptation, ACodedSoundOfAnotherBalanceIsBroughtBackToTheOriginal) {
    // The coded excitation 1.5 times the original's in the lowest band
    // rising to 2.5 times in the highest, frame after frame: after a second
    // the adapted patterns agree within a few percent.
    const pelorin::ear::PitchBands bands = pelorin::ear::MakePitchBands(44100.0, 2048);
    pelorin::ear::Adaptation adaptation(bands, 44100.0 / 1024);
    std::vector<double> original(bands.count), coded(bands.count), adaptedOriginal, adaptedCoded;
    for (int b = 0; b < bands.count; ++b) {
        original[b] = 1e5 * (1.0 + b % 7);
        coded[b] = (1.5 + static_cast<double>(b) / bands.count) * original[b];
    }
    for (int frame = 0; frame < 43; ++frame) adaptation.Adapt(original, coded, adaptedOriginal, adaptedCoded);
    for (int b = 0; b < bands.count; ++b) EXPECT_NEAR(adaptedCoded[b] / adaptedOriginal[b], 1.0, 0.05) << b;
}

TEST(Modulation, ASteadyBandHasNoneAndABeatingBandHas) {
    // Excitations that change from frame to frame as a 4 Hz beat does, and
    // ones that hold still.
    const pelorin::ear::PitchBands bands = pelorin::ear::MakePitchBands(44100.0, 2048);
    const double framesPerSecond = 44100.0 / 1024;
    pelorin::ear::Modulation steady(bands, framesPerSecond), beating(bands, framesPerSecond);
    std::vector<double> still(bands.count, 1e6), moving(bands.count);
    for (int frame = 0; frame < 100; ++frame) {
        const double beat = 1.0 + 0.5 * std::sin(2.0 * kPi * 4.0 * frame / framesPerSecond);
        for (double& value : moving) value = 1e6 * beat * beat;
        steady.Update(still);
        beating.Update(moving);
    }
    for (int b = 0; b < bands.count; ++b) {
        EXPECT_EQ(steady.Depth()[b], 0.0);
        EXPECT_GT(beating.Depth()[b], 0.1);
    }
}

}  // namespace
