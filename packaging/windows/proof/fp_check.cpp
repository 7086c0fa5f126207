// Prints doubles worked out the way the field code works them out (fixed steps, velocities from the
// air time, squared distances, floor/lround/trunc), so the Linux and Windows builds can be compared
// digit for digit: replays and traces are only portable if these agree.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string Shortest(double value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void Print(const char* name, double value) {
    // Shortest round-trip digits as the trace writes them, and the exact bits as a cross-check that
    // does not depend on either C library's formatting.
    std::printf("%s %s %a\n", name, Shortest(value).c_str(), value);
}

// volatile keeps the compiler from folding the arithmetic at compile time, which would hide what
// the target's own floating-point code does.
volatile double zero = 0;

}  // namespace

int main() {
    double y = 460 + zero, x = 10 + zero, velocityY = 0;
    double carried = 0, sumY = 0;
    int airTime = 0;
    uint64_t mix = 1469598103934665603ull;
    for (int pass = 0; pass < 600; ++pass) {
        // A jump every 80 passes, falling faster the longer the player is in the air.
        if (pass % 80 == 0) airTime = 0;
        velocityY = airTime == 0 ? -10 + 0.05 * airTime : velocityY + 0.05 * airTime;
        if (velocityY > 10) velocityY = 10;
        ++airTime;
        y += velocityY;
        if (y > 460) y = 460;
        sumY += y;
        x += (pass / 40) % 2 ? -5 : 5;
        double level = 1 + pass / 150;
        carried += level + 1 + 0.3 * (pass % 7);
        // A fused multiply-add would round once instead of twice here and change the last bits.
        double dx = x - 317.1, dy = y - 203.7;
        double distance = dx * dx + dy * dy;
        uint64_t bits;
        static_assert(sizeof bits == sizeof distance);
        __builtin_memcpy(&bits, &distance, sizeof bits);
        mix = (mix ^ bits) * 1099511628211ull;
    }
    Print("y", y);
    Print("sumY", sumY);
    Print("x", x);
    Print("velocityY", velocityY);
    Print("carried", carried);
    double a = 0.1 + zero, b = 10.0 / 3.0 + zero, c = -1.0 / 3.0 + zero;
    Print("a*b+c", a * b + c);
    Print("fma(a,b,c)", std::fma(a, b, c));
    Print("floor", std::floor(-2.5 + zero));
    std::printf("lround %ld trunc %s\n", std::lround(2.5 + zero), Shortest(std::trunc(-7.9 + zero)).c_str());
    Print("sqrt", std::sqrt(2.0 + zero));
    std::printf("distances %016llx\n", static_cast<unsigned long long>(mix));
    return 0;
}
