#ifndef VESSARO_CRYPTO_SHA256_LANES_H
#define VESSARO_CRYPTO_SHA256_LANES_H

// Double SHA-256 of W independent 64-byte messages side by side, message i in 32-bit lane i of
// every vector. The vector operations come from an Ops type supplied by the file that includes
// this header; that file is compiled for its instruction-set extension, so everything here has
// internal linkage and no copy can leak into code that runs before the selection.

#include <crypto/sha256_constants.h>

#include <cstdint>
#include <utility>

#define SHA256_LANES_INLINE [[gnu::always_inline]] inline

namespace sha256 {
namespace {

constexpr uint32_t RotrC(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr uint32_t SmallSigma0C(uint32_t x) { return RotrC(x, 7) ^ RotrC(x, 18) ^ (x >> 3); }
constexpr uint32_t SmallSigma1C(uint32_t x) { return RotrC(x, 17) ^ RotrC(x, 19) ^ (x >> 10); }

/**
 * Ops provides: V (the vector type), Add, Xor, And, Or, Shr, Shl (32-bit lanes), Set1 (the same
 * word in every lane), Load(in, j) (message word j of every message, big-endian) and
 * Store(out, j, v) (digest word j of every message, big-endian, to out + 32 i + 4 j). Where the
 * instruction set has shorter forms, Ops may also provide the four sigma functions, Ch and Maj.
 */
template <class Ops>
struct Sha256Lanes {
    using V = typename Ops::V;

    SHA256_LANES_INLINE static V Rotr(V x, int n) { return Ops::Or(Ops::Shr(x, n), Ops::Shl(x, 32 - n)); }
    SHA256_LANES_INLINE static V Xor3(V a, V b, V c) { return Ops::Xor(Ops::Xor(a, b), c); }
    SHA256_LANES_INLINE static V BigSigma0(V x)
    {
        if constexpr (requires { Ops::BigSigma0(x); }) {
            return Ops::BigSigma0(x);
        } else {
            return Xor3(Rotr(x, 2), Rotr(x, 13), Rotr(x, 22));
        }
    }
    SHA256_LANES_INLINE static V BigSigma1(V x)
    {
        if constexpr (requires { Ops::BigSigma1(x); }) {
            return Ops::BigSigma1(x);
        } else {
            return Xor3(Rotr(x, 6), Rotr(x, 11), Rotr(x, 25));
        }
    }
    SHA256_LANES_INLINE static V SmallSigma0(V x)
    {
        if constexpr (requires { Ops::SmallSigma0(x); }) {
            return Ops::SmallSigma0(x);
        } else {
            return Xor3(Rotr(x, 7), Rotr(x, 18), Ops::Shr(x, 3));
        }
    }
    SHA256_LANES_INLINE static V SmallSigma1(V x)
    {
        if constexpr (requires { Ops::SmallSigma1(x); }) {
            return Ops::SmallSigma1(x);
        } else {
            return Xor3(Rotr(x, 17), Rotr(x, 19), Ops::Shr(x, 10));
        }
    }
    SHA256_LANES_INLINE static V Ch(V x, V y, V z)
    {
        if constexpr (requires { Ops::Ch(x, y, z); }) {
            return Ops::Ch(x, y, z);
        } else {
            return Ops::Xor(z, Ops::And(x, Ops::Xor(y, z)));
        }
    }
    SHA256_LANES_INLINE static V Maj(V x, V y, V z)
    {
        if constexpr (requires { Ops::Maj(x, y, z); }) {
            return Ops::Maj(x, y, z);
        } else {
            return Ops::Or(Ops::And(x, y), Ops::And(z, Ops::Or(x, y)));
        }
    }

    /** Round T; the variable names rotate through s as in the scalar code. */
    template <int T>
    SHA256_LANES_INLINE static void Round(V (&s)[8], V kw)
    {
        const V a = s[(8 - T % 8) % 8];
        const V b = s[(9 - T % 8) % 8];
        const V c = s[(10 - T % 8) % 8];
        V& d = s[(11 - T % 8) % 8];
        const V e = s[(12 - T % 8) % 8];
        const V f = s[(13 - T % 8) % 8];
        const V g = s[(14 - T % 8) % 8];
        V& h = s[(15 - T % 8) % 8];
        const V t1 = Ops::Add(Ops::Add(h, BigSigma1(e)), Ops::Add(Ch(e, f, g), kw));
        const V t2 = Ops::Add(BigSigma0(a), Maj(a, b, c));
        d = Ops::Add(d, t1);
        h = Ops::Add(t1, t2);
    }

    /**
     * In the third compression (TAIL) message words 8 to 15 are the fixed tail of a 32-byte
     * message; those words never occupy a vector and every term they feed is folded into one
     * constant per round.
     */
    template <bool TAIL, int I>
    static constexpr bool IS_TAIL = TAIL && I >= 8 && I < 16;

    template <bool TAIL, int I>
    static constexpr uint32_t TailWord() { return IS_TAIL<TAIL, I> ? W32_TAIL[I - 8] : 0; }

    /** Round T with its message word: loaded (T < 16, not TAIL), given, fixed, or scheduled. */
    template <int T, bool TAIL>
    SHA256_LANES_INLINE static void Step(V (&s)[8], V (&w)[16], const unsigned char* in)
    {
        if constexpr (T < 16) {
            if constexpr (IS_TAIL<TAIL, T>) {
                Round<T>(s, Ops::Set1(K[T] + TailWord<TAIL, T>()));
                return;
            } else {
                if constexpr (!TAIL) w[T] = Ops::Load(in, T);
            }
        } else {
            constexpr uint32_t fixed = (IS_TAIL<TAIL, T - 2> ? SmallSigma1C(TailWord<TAIL, T - 2>()) : 0) +
                                       TailWord<TAIL, T - 7>() +
                                       (IS_TAIL<TAIL, T - 15> ? SmallSigma0C(TailWord<TAIL, T - 15>()) : 0) +
                                       TailWord<TAIL, T - 16>();
            // W[T-2] is fixed only for T = 16 and 17, where W[T-15] is not; so acc always gets
            // a variable term before the fixed sum is added.
            V acc;
            if constexpr (!IS_TAIL<TAIL, T - 2>) {
                acc = SmallSigma1(w[(T - 2) % 16]);
            } else {
                acc = SmallSigma0(w[(T - 15) % 16]);
            }
            if constexpr (!IS_TAIL<TAIL, T - 16>) acc = Ops::Add(acc, w[(T - 16) % 16]);
            if constexpr (!IS_TAIL<TAIL, T - 7>) acc = Ops::Add(acc, w[(T - 7) % 16]);
            if constexpr (!IS_TAIL<TAIL, T - 15> && !IS_TAIL<TAIL, T - 2>) acc = Ops::Add(acc, SmallSigma0(w[(T - 15) % 16]));
            if constexpr (fixed != 0) acc = Ops::Add(acc, Ops::Set1(fixed));
            w[T % 16] = acc;
        }
        Round<T>(s, Ops::Add(w[T % 16], Ops::Set1(K[T])));
    }

    template <bool TAIL, int... T>
    SHA256_LANES_INLINE static void Steps(V (&s)[8], V (&w)[16], const unsigned char* in, std::integer_sequence<int, T...>)
    {
        (Step<T, TAIL>(s, w, in), ...);
    }

    template <int... T>
    SHA256_LANES_INLINE static void PaddingRounds(V (&s)[8], std::integer_sequence<int, T...>)
    {
        (Round<T>(s, Ops::Set1(KP[T])), ...);
    }

    /** One block of every message into the chaining values in state (word i of every message in state[i]). */
    SHA256_LANES_INLINE static void Compress(V (&state)[8], const unsigned char* in)
    {
        V s[8], w[16];
        for (int i = 0; i < 8; ++i) s[i] = state[i];
        Steps<false>(s, w, in, std::make_integer_sequence<int, 64>{});
        for (int i = 0; i < 8; ++i) state[i] = Ops::Add(state[i], s[i]);
    }

    SHA256_LANES_INLINE static void D64(unsigned char* out, const unsigned char* in)
    {
        V s[8], w[16];
        // First compression: the input blocks from H(0). Every input byte is read here.
        for (int i = 0; i < 8; ++i) s[i] = Ops::Set1(H0[i]);
        Steps<false>(s, w, in, std::make_integer_sequence<int, 64>{});
        V mid[8];
        for (int i = 0; i < 8; ++i) mid[i] = s[i] = Ops::Add(s[i], Ops::Set1(H0[i]));
        // Second compression: the fixed padding block.
        PaddingRounds(s, std::make_integer_sequence<int, 64>{});
        // Third compression: the first digests followed by the fixed tail, from H(0).
        for (int i = 0; i < 8; ++i) w[i] = Ops::Add(s[i], mid[i]);
        for (int i = 0; i < 8; ++i) s[i] = Ops::Set1(H0[i]);
        Steps<true>(s, w, in, std::make_integer_sequence<int, 64>{});
        for (int j = 0; j < 8; ++j) Ops::Store(out, j, Ops::Add(s[j], Ops::Set1(H0[j])));
    }
};

} // namespace
} // namespace sha256

#endif // VESSARO_CRYPTO_SHA256_LANES_H
