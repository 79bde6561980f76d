// stb-boot-pictures --out DIR: draws the box's factory pictures (the files of
// "/FactorySettings": the application's boot and restart pictures, flashupdate's progress
// screen pictures and bootprogress's logos) as PNG files.
// The committed copies in assets/FactorySettings/ were made with it.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Colour {
    double r, g, b;
};

Colour mix(Colour a, Colour b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

const Colour kTop{0.04, 0.12, 0.24}, kBottom{0.11, 0.31, 0.54}, kWhite{0.95, 0.96, 0.98}, kAccent{1.0, 0.62, 0.15};

// Coverage of a shape at a point of the unit picture (x to the right, y down, both 0..1
// scaled by the height so shapes stay round), and its colour.
struct Shape {
    virtual ~Shape() = default;
    virtual bool covers(double x, double y) const = 0;
    Colour colour;
};

double distance(double x, double y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

// A ring segment between two angles (radians, 0 to the right, counter-clockwise upwards).
struct Arc : Shape {
    double cx, cy, radius, width, from, to;
    Arc(double cx_, double cy_, double r, double w, double a, double b, Colour c)
        : cx(cx_), cy(cy_), radius(r), width(w), from(a), to(b) {
        colour = c;
    }
    bool covers(double x, double y) const override {
        const double d = distance(x, y, cx, cy);
        if (std::fabs(d - radius) > width / 2) return false;
        double a = std::atan2(cy - y, x - cx);
        if (a < from) a += 2 * kPi;
        return a >= from && a <= to;
    }
};

// A rectangle with rounded corners; with a line width only its outline.
struct RoundRect : Shape {
    double x0, y0, x1, y1, corner, line;
    RoundRect(double a, double b, double c, double d, double k, double l, Colour col)
        : x0(a), y0(b), x1(c), y1(d), corner(k), line(l) {
        colour = col;
    }
    static double inside(double x, double y, double x0, double y0, double x1, double y1, double k) {
        // Signed distance to a rounded rectangle (negative inside).
        const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hx = (x1 - x0) / 2 - k, hy = (y1 - y0) / 2 - k;
        const double qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
        return std::hypot(std::fmax(qx, 0.0), std::fmax(qy, 0.0)) + std::fmin(std::fmax(qx, qy), 0.0) - k;
    }
    bool covers(double x, double y) const override {
        const double d = inside(x, y, x0, y0, x1, y1, corner);
        return line > 0 ? std::fabs(d + line / 2) <= line / 2 : d <= 0;
    }
};

// A triangle given by its corners.
struct Triangle : Shape {
    double p[6];
    Triangle(double ax, double ay, double bx, double by, double cx, double cy, Colour c) : p{ax, ay, bx, by, cx, cy} {
        colour = c;
    }
    static double side(double x, double y, double ax, double ay, double bx, double by) {
        return (bx - ax) * (y - ay) - (by - ay) * (x - ax);
    }
    bool covers(double x, double y) const override {
        const double a = side(x, y, p[0], p[1], p[2], p[3]), b = side(x, y, p[2], p[3], p[4], p[5]),
                     c = side(x, y, p[4], p[5], p[0], p[1]);
        return (a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0);
    }
};

enum class Motif { Boot, Restart, Update, UpdateKernel, UpdateFileSystem, PowerOff, LogoStart, LogoApplication };

// A downward arrow into the flash: an update going in. The update pictures keep their
// motif between the two bars of the progress screen.
void addUpdateArrow(double cx, const std::function<void(Shape*)>& add) {
    add(new RoundRect(cx - 0.025, 0.39, cx + 0.025, 0.48, 0.008, 0, kAccent));
    add(new Triangle(cx - 0.065, 0.475, cx + 0.065, 0.475, cx, 0.55, kAccent));
}

// A flash chip: a rounded body with pins on both sides.
void addChip(double cx, double top, const std::function<void(Shape*)>& add) {
    add(new RoundRect(cx - 0.13, top, cx + 0.13, top + 0.19, 0.02, 0, kWhite));
    for (int i = 0; i < 4; ++i) {
        const double y = top + 0.03 + 0.044 * i;
        add(new RoundRect(cx - 0.17, y, cx - 0.13, y + 0.018, 0.004, 0, kWhite));
        add(new RoundRect(cx + 0.13, y, cx + 0.17, y + 0.018, 0.004, 0, kWhite));
    }
}

void addTelevision(double cx, double top, double size, const std::function<void(Shape*)>& add) {
    add(new RoundRect(cx - 0.26 * size, top, cx + 0.26 * size, top + 0.38 * size, 0.04 * size, 0.04 * size, kWhite));
    add(new RoundRect(cx - 0.08 * size, top + 0.41 * size, cx + 0.08 * size, top + 0.44 * size, 0.012 * size, 0,
                      kWhite));
}

// Boot: a television with broadcast waves above it. Restart: a circular arrow. Update:
// an arrow into a flash chip, marked for the kernel (one bar) or the file system (three
// stacked layers). Power off: the power symbol. The logos of the boot progress screen: a
// television with waves, then with the picture playing.
std::vector<const Shape*> motif(Motif kind, double aspect, std::vector<std::unique_ptr<Shape>>& keep) {
    const double cx = aspect / 2;
    const std::function<void(Shape*)> add = [&](Shape* s) { keep.emplace_back(s); };
    switch (kind) {
        case Motif::Restart: {
            add(new Arc(cx, 0.5, 0.24, 0.07, kPi * 0.62, kPi * 2.38, kWhite));
            // The arrow head at the upper end of the ring, pointing along it.
            const double a = kPi * 0.62, hx = cx + 0.24 * std::cos(a), hy = 0.5 - 0.24 * std::sin(a);
            add(new Triangle(hx - 0.09 * std::cos(a), hy + 0.09 * std::sin(a), hx + 0.09 * std::cos(a),
                             hy - 0.09 * std::sin(a), hx + 0.1 * std::sin(a), hy + 0.1 * std::cos(a), kAccent));
            break;
        }
        case Motif::Boot:
            addTelevision(cx, 0.42, 1.0, add);
            for (int i = 0; i < 3; ++i)
                add(new Arc(cx, 0.37, 0.07 + 0.07 * i, 0.03, kPi * 0.3, kPi * 0.7, i == 0 ? kAccent : kWhite));
            break;
        case Motif::Update:
        case Motif::UpdateKernel:
        case Motif::UpdateFileSystem:
            addUpdateArrow(cx, add);
            addChip(cx, 0.57, add);
            if (kind == Motif::UpdateKernel) add(new RoundRect(cx - 0.08, 0.65, cx + 0.08, 0.68, 0.008, 0, kTop));
            if (kind == Motif::UpdateFileSystem)
                for (int i = 0; i < 3; ++i)
                    add(new RoundRect(cx - 0.08, 0.6 + 0.045 * i, cx + 0.08, 0.628 + 0.045 * i, 0.008, 0, kTop));
            break;
        case Motif::PowerOff:
            add(new Arc(cx, 0.52, 0.2, 0.06, kPi * 0.67, kPi * 2.33, kWhite));
            add(new RoundRect(cx - 0.03, 0.22, cx + 0.03, 0.5, 0.03, 0, kAccent));
            break;
        case Motif::LogoStart:
        case Motif::LogoApplication:
            addTelevision(cx, 0.3, 1.4, add);
            if (kind == Motif::LogoStart) {
                for (int i = 0; i < 3; ++i)
                    add(new Arc(cx, 0.25, 0.06 + 0.06 * i, 0.03, kPi * 0.3, kPi * 0.7, i == 0 ? kAccent : kWhite));
            } else {
                add(new Triangle(cx - 0.07, 0.38, cx - 0.07, 0.74, cx + 0.12, 0.56, kAccent));
            }
            break;
    }
    std::vector<const Shape*> shapes;
    for (auto& s : keep) shapes.push_back(s.get());
    return shapes;
}

bool draw(const std::string& file, int w, int h, Motif kind) {
    std::vector<std::unique_ptr<Shape>> keep;
    const double aspect = double(w) / h;
    const auto shapes = motif(kind, aspect, keep);
    constexpr int kSub = 4;  // samples per pixel and axis, for smooth edges
    std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Colour sum{0, 0, 0};
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    const double u = (x + (sx + 0.5) / kSub) / h, v = (y + (sy + 0.5) / kSub) / h;
                    Colour c = mix(kTop, kBottom, v);
                    for (const Shape* s : shapes)
                        if (s->covers(u, v)) c = s->colour;
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            unsigned char* px = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            px[0] = (unsigned char)std::lround(255 * sum.r / (kSub * kSub));
            px[1] = (unsigned char)std::lround(255 * sum.g / (kSub * kSub));
            px[2] = (unsigned char)std::lround(255 * sum.b / (kSub * kSub));
        }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = unsigned(w);
    img.height = unsigned(h);
    img.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&img, file.c_str(), 0, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), img.message);
        return false;
    }
    return true;
}

}  // namespace

constexpr const char* kUsage =
    "usage: stb-boot-pictures --out DIR [NAME.png ...]\n"
    "Draws the box's factory pictures (the boot and restart pictures, flashupdate's progress\n"
    "screen pictures, bootprogress's logos) into DIR as PNG files; names after DIR draw only\n"
    "those. Exit status: 0 drawn, 1 a file could not be written, 2 a refused argument.\n";

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 3 || std::strcmp(argv[1], "--out") != 0) {
        if (argc < 2)
            std::fprintf(stderr, "stb-boot-pictures: --out DIR is needed\n");
        else if (std::strcmp(argv[1], "--out") != 0)
            std::fprintf(stderr, "stb-boot-pictures: unknown argument %s\n", argv[1]);
        else
            std::fprintf(stderr, "stb-boot-pictures: --out needs a folder\n");
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string dir = argv[2];
    struct Picture {
        const char* name;
        int w, h;
        Motif kind;
    } const pictures[] = {
        // The application's boot and restart pictures.
        {"boot_application_86_720p.png", 640, 360, Motif::Boot},
        {"restart_application_720p.png", 640, 360, Motif::Restart},
        {"boot_application_86_PAL.png", 400, 300, Motif::Boot},
        {"restart_application_PAL.png", 400, 300, Motif::Restart},
        // flashupdate's progress screen, scaled over the whole screen.
        {"boot_update_init_720p.png", 640, 360, Motif::Update},
        {"boot_update_init_PAL.png", 400, 300, Motif::Update},
        {"boot_update_kern_68_720p_prj.png", 640, 360, Motif::UpdateKernel},
        {"boot_update_kern_68_PAL_prj.png", 400, 300, Motif::UpdateKernel},
        {"boot_update_filesys_86_720p_prj.png", 640, 360, Motif::UpdateFileSystem},
        {"boot_update_filesys_86_PAL_prj.png", 400, 300, Motif::UpdateFileSystem},
        {"boot_poweroff_720p.png", 640, 360, Motif::PowerOff},
        {"boot_poweroff_PAL.png", 400, 300, Motif::PowerOff},
        // bootprogress's logos, scaled into its logo box (80 % wide, 40 % high).
        {"boot_directfb_40_top_720p.png", 512, 144, Motif::LogoStart},
        {"boot_application_68_top_720p.png", 512, 144, Motif::LogoApplication},
    };
    // Names after the folder draw only those pictures.
    std::vector<std::string> only(argv + 3, argv + argc);
    for (const Picture& p : pictures) {
        if (!only.empty() && std::find(only.begin(), only.end(), p.name) == only.end()) continue;
        if (!draw(dir + "/" + p.name, p.w, p.h, p.kind)) return 1;
        only.erase(std::remove(only.begin(), only.end(), p.name), only.end());
    }
    for (const std::string& name : only) {
        std::fprintf(stderr, "stb-boot-pictures: no picture named %s\n", name.c_str());
        return 2;
    }
    return 0;
}
