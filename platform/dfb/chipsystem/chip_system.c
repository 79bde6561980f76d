/* The chip's DirectFB system for a PC: screen 0 with the analogue mixer, the HDMI and the
 * analogue encoders and their outputs, and the chip's four display layers in identifier
 * order. Layer surfaces live in system memory; the compositor (chip_compositor.cpp) blends
 * them into the picture the television would show, at the HDMI encoder's resolution.
 *
 * DirectFB calls these functions on its own threads (the application's, its display
 * threads); the state below is guarded by one mutex that is never held while DirectFB
 * locks are taken. */


#include <pthread.h>
#include <string.h>
#include <time.h>

#include <direct/messages.h>
#include <direct/util.h>

#include <core/layer_context.h>
#include <core/layer_control.h>
#include <core/layers.h>
#include <core/layers_internal.h>
#include <core/screens.h>
#include <core/surface.h>
#include <core/surface_allocation.h>
#include <misc/conf.h>

#include "dfb/chip_directfb.h"
#include "chip_bridge.h"

#include <core/core_system.h>

/* Registers the table of system_* functions with DirectFB under the name chip when the module
   loads. The table names each hook, so the stubs at the end of the file have to exist even where
   they do nothing. */
DFB_CORE_SYSTEM( chip )

/* --- Output modes ------------------------------------------------------------------- */

typedef struct {
     /* One DSOR_* bit. The lookups compare it for equality, so a mask of several resolutions
        matches no entry. */
     DFBScreenOutputResolution resolution;
     int                       width, height;
} ChipResolution;

/* The link between DirectFB's resolution bits and pixel sizes, read in both directions:
   resolution_size goes from bit to size, chipInitEncoder from the configured size to the bit. A
   new entry also needs its bit in CHIP_ALL_RESOLUTIONS, or chipTestEncoderConfig refuses it. */
static const ChipResolution chip_resolutions[] = {
     { DSOR_640_480,   640,  480 },  { DSOR_720_480,   720,  480 },
     { DSOR_720_576,   720,  576 },  { DSOR_800_600,   800,  600 },
     { DSOR_1024_768, 1024,  768 },  { DSOR_1280_720, 1280,  720 },
     { DSOR_1920_1080, 1920, 1080 }, { DSOR_1360_768, 1360,  768 },
};

#define CHIP_ALL_RESOLUTIONS (DSOR_640_480 | DSOR_720_480 | DSOR_720_576 | DSOR_800_600 | DSOR_1024_768 | \
                              DSOR_1280_720 | DSOR_1920_1080 | DSOR_1360_768)
/* Frequencies an encoder accepts. Each one has a case in frequency_millihz; one without a case
   there would be accepted and then run at the 50 Hz fallback. */
#define CHIP_FREQUENCIES (DSEF_25HZ | DSEF_29_97HZ | DSEF_50HZ | DSEF_59_94HZ | DSEF_60HZ | DSEF_75HZ | DSEF_30HZ | \
                          DSEF_24HZ | DSEF_23_976HZ)
#define CHIP_ANALOG_STANDARDS (DSETV_PAL | DSETV_NTSC | DSETV_SECAM | DSETV_PAL_BG | DSETV_PAL_I | DSETV_PAL_M | \
                               DSETV_PAL_N | DSETV_PAL_NC | DSETV_NTSC_M_JPN)
/* Both the fields chipInitEncoder declares as set and the fields chipTestEncoderConfig lets
   through, so the two agree on what can be changed later. */
#define CHIP_ENCODER_FLAGS (DSECONF_TV_STANDARD | DSECONF_MIXER | DSECONF_OUT_SIGNALS | DSECONF_SCANMODE | \
                            DSECONF_FREQUENCY | DSECONF_CONNECTORS | DSECONF_SLOW_BLANKING | DSECONF_RESOLUTION | \
                            DSECONF_WSS)

/* Returns 1 and fills both sizes on a match. On 0 it leaves *w and *h untouched, so the caller has
   to supply them itself, as picture_size does. */
static int
resolution_size( DFBScreenOutputResolution resolution, int *w, int *h )
{
     unsigned int i;

     for (i = 0; i < D_ARRAY_SIZE(chip_resolutions); i++) {
          if (chip_resolutions[i].resolution == resolution) {
               *w = chip_resolutions[i].width;
               *h = chip_resolutions[i].height;
               return 1;
          }
     }
     return 0;
}

/* Thousandths of a hertz keep the fractional television rates in integers: 59.94 Hz is 59940.
   Zero, an unlisted value or several bits together give 0, which picture_size replaces with 50000. */
static unsigned int
frequency_millihz( DFBScreenEncoderFrequency f )
{
     switch (f) {
          case DSEF_25HZ:     return 25000;
          case DSEF_29_97HZ:  return 29970;
          case DSEF_50HZ:     return 50000;
          case DSEF_59_94HZ:  return 59940;
          case DSEF_60HZ:     return 60000;
          case DSEF_75HZ:     return 75000;
          case DSEF_30HZ:     return 30000;
          case DSEF_24HZ:     return 24000;
          case DSEF_23_976HZ: return 23976;
          default:            return 0;
     }
}

/* --- State -------------------------------------------------------------------------- */

typedef struct {
     /* Index in chip_layers and the DirectFB layer identifier. 0 is the OSD, the one layer copied
        to the frame buffer; 0 and 1 are graphics, the others video. */
     int                    id;
     /* Handle from dfb_layers_register, needed by chip_read_layers to reach the context that is
        being shown. */
     CoreLayer             *layer;
     const char            *name;
     /* Depth with 0 in front, independent of the identifier. It changes through chipSetLevel. */
     int                    level;
     /* Set while a region with a surface is on the layer; chip_read_layers skips the layer
        otherwise. */
     int                    present;
     /* Borrowed from DirectFB: no reference is taken when it is stored. It may be used outside
        chip_lock only after dfb_surface_ref has succeeded under that lock, as in chip_read_layers. */
     CoreSurface           *surface;
     /* Copy of the configuration last given to chipAddRegion or chipSetRegion. The shown context
        can already be ahead of it, so chip_read_layers uses it as the starting value. */
     CoreLayerRegionConfig  config;
} ChipLayer;

static pthread_mutex_t        chip_lock = PTHREAD_MUTEX_INITIALIZER;
/* The address of each element is the driver_data of that layer's callbacks, so the array has to
   stay in place for as long as the layers are registered. */
static ChipLayer              chip_layers[CHIP_LAYERS];
/* Indexed by encoder number. Until chipInitEncoder fills an entry it is zero, which picture_size
   turns into the configured mode size at 50 Hz. */
static DFBScreenEncoderConfig chip_encoders[2];
/* The merged result of the mixer calls. chip_read_layers takes the background colour from it,
   while the tree and layer mask do not change which layers it delivers. */
static DFBScreenMixerConfig   chip_mixer;
/* Size for an encoder resolution without a table entry. register_layers sets both before it
   registers the screen, so the callbacks find them filled. */
static int                    chip_mode_width, chip_mode_height;

/* The HDMI encoder's picture; a mode that no output resolution names (a test screen of
 * 320x240) keeps the size the application asked for. Called with chip_lock held. */
static void
picture_size( int *w, int *h, unsigned int *rate )
{
     const DFBScreenEncoderConfig *hdmi = &chip_encoders[CHIP_DFB_ENCODER_DIGITAL];

     /* resolution_size writes nothing when it fails, so both sizes are filled from the configured
        mode here. */
     if (!resolution_size( hdmi->resolution, w, h )) {
          *w = chip_mode_width;
          *h = chip_mode_height;
     }
     *rate = frequency_millihz( hdmi->frequency );
     /* The rate must not stay 0, because frame_period_us divides by it. */
     if (!*rate)
          *rate = 50000;
}

/* --- Screen ------------------------------------------------------------------------- */

static int
chipScreenDataSize( void )
{
     /* The callbacks keep their state in the file's statics and do not use the screen data, so
        this is a token size. */
     return sizeof(int);
}

/* Announces one mixer, two encoders and two outputs, and these counts bound the indexes DirectFB
   later passes to the Init, Test and Set functions. chip_encoders has to be at least as long as
   the encoder count. */
static DFBResult
chipInitScreen( CoreScreen           *screen,
                CoreGraphicsDevice   *device,
                void                 *driver_data,
                void                 *screen_data,
                DFBScreenDescription *description )
{
     description->caps     = DSCCAPS_VSYNC | DSCCAPS_MIXERS | DSCCAPS_ENCODERS | DSCCAPS_OUTPUTS;
     description->mixers   = 1;
     description->encoders = 2;
     description->outputs  = 2;
     direct_snputs( description->name, CHIP_DFB_SCREEN_NAME, DFB_SCREEN_DESC_NAME_LENGTH );

     /* The compositor may read the state before the encoders are initialised; the zeroed records
        then give the fallback size and rate. If it cannot start, the screen's initialisation fails
        too. */
     return chip_compositor_start() ? DFB_OK : DFB_INIT;
}

static DFBResult
chipShutdownScreen( CoreScreen *screen,
                    void       *driver_data,
                    void       *screen_data )
{
     /* chipShutdownLayer has normally made this call already, once per layer, so
        chip_compositor_stop has to accept being called when the compositor is stopped. */
     chip_compositor_stop();
     return DFB_OK;
}

static DFBResult
chipInitMixer( CoreScreen                *screen,
               void                      *driver_data,
               void                      *screen_data,
               int                        mixer,
               DFBScreenMixerDescription *description,
               DFBScreenMixerConfig      *config )
{
     description->caps   = DSMCAPS_FULL | DSMCAPS_SUB_LAYERS | DSMCAPS_BACKGROUND;
     /* One bit per layer identifier: with four layers (1 << 4) - 1 is 0xF, bits 0 to 3. */
     description->layers = (1 << CHIP_LAYERS) - 1;
     description->sub_num    = CHIP_LAYERS;
     description->sub_layers = description->layers;
     direct_snputs( description->name, "Mixer (Analog)", DFB_SCREEN_MIXER_DESC_NAME_LENGTH );

     /* Clearing first also makes the background black until a caller sets another colour. */
     memset( config, 0, sizeof(*config) );
     /* DirectFB takes later changes only of the fields given here. */
     config->flags  = DSMCONF_TREE | DSMCONF_LAYERS | DSMCONF_BACKGROUND;
     config->tree   = DSMT_FULL;
     config->layers = description->layers;

     pthread_mutex_lock( &chip_lock );
     /* The stored copy starts equal to the configuration DirectFB receives, so later partial
        changes merge into the same values on both sides. */
     chip_mixer = *config;
     pthread_mutex_unlock( &chip_lock );
     return DFB_OK;
}

/* Checks the fields whose flags are set and collects the refused ones in one mask, so the caller
   learns of several bad fields at once. Nothing is stored here; chipSetMixerConfig runs the same
   check before it stores. */
static DFBResult
chipTestMixerConfig( CoreScreen                 *screen,
                     void                       *driver_data,
                     void                       *screen_data,
                     int                         mixer,
                     const DFBScreenMixerConfig *config,
                     DFBScreenMixerConfigFlags  *failed )
{
     /* The analogue output may show a chosen set of layers (the updater shows only the
        OSD there); the composed picture, the HDMI output, keeps every layer. */
     DFBScreenMixerConfigFlags bad = config->flags & ~(DSMCONF_TREE | DSMCONF_LAYERS | DSMCONF_BACKGROUND);

     /* The full tree and the sub-layer tree are the two accepted; another value is refused even
        though the flag itself is supported. */
     if ((config->flags & DSMCONF_TREE) && config->tree != DSMT_FULL && config->tree != DSMT_SUB_LAYERS)
          bad |= DSMCONF_TREE;
     /* A mask with a bit beyond the last layer is refused. With four layers 0x5 passes (layers 0
        and 2) and 0x10 fails. An empty mask passes. */
     if ((config->flags & DSMCONF_LAYERS) && (config->layers & ~((1 << CHIP_LAYERS) - 1)))
          bad |= DSMCONF_LAYERS;
     /* The caller may pass NULL when it needs just the verdict. */
     if (failed)
          *failed = bad;
     return bad ? DFB_UNSUPPORTED : DFB_OK;
}

static DFBResult
chipSetMixerConfig( CoreScreen                 *screen,
                    void                       *driver_data,
                    void                       *screen_data,
                    int                         mixer,
                    const DFBScreenMixerConfig *config )
{
     DFBScreenMixerConfigFlags failed;

     /* DFB_OK is 0, so a nonzero result means refusal. It comes before the lock, and a refused
        request changes nothing. */
     if (chipTestMixerConfig( screen, driver_data, screen_data, mixer, config, &failed ))
          return DFB_UNSUPPORTED;

     pthread_mutex_lock( &chip_lock );
     /* Merged field by field: a call that carries just the background leaves the tree and the
        layer mask as they were. */
     if (config->flags & DSMCONF_TREE)
          chip_mixer.tree = config->tree;
     if (config->flags & DSMCONF_LAYERS)
          chip_mixer.layers = config->layers;
     if (config->flags & DSMCONF_BACKGROUND)
          chip_mixer.background = config->background;
     /* Flags accumulate, since a field set once stays valid in the stored record. */
     chip_mixer.flags |= config->flags;
     pthread_mutex_unlock( &chip_lock );
     return DFB_OK;
}

/* Describes one encoder and gives its starting configuration. The common part comes first; the
   branches below then add what differs between HDMI and analogue. */
static DFBResult
chipInitEncoder( CoreScreen                  *screen,
                 void                        *driver_data,
                 void                        *screen_data,
                 int                          encoder,
                 DFBScreenEncoderDescription *description,
                 DFBScreenEncoderConfig      *config )
{
     int i, w, h;

     description->caps = DSECAPS_TV_STANDARDS | DSECAPS_MIXER_SEL | DSECAPS_OUT_SIGNALS | DSECAPS_SCANMODE |
                         DSECAPS_FREQUENCY | DSECAPS_CONNECTORS | DSECAPS_RESOLUTION | DSECAPS_WSS;
     description->all_resolutions = CHIP_ALL_RESOLUTIONS;

     memset( config, 0, sizeof(*config) );
     config->flags     = CHIP_ENCODER_FLAGS;
     config->mixer     = CHIP_DFB_MIXER_ANALOG;
     config->scanmode  = DSESM_PROGRESSIVE;
     config->frequency = DSEF_50HZ;
     /* Stays unknown when the configured mode is not in the table. 1280x720 finds DSOR_1280_720;
        320x240 finds nothing, and picture_size then uses the configured size. */
     config->resolution = DSOR_UNKNOWN;
     for (i = 0; i < (int) D_ARRAY_SIZE(chip_resolutions); i++) {
          if (resolution_size( chip_resolutions[i].resolution, &w, &h ) &&
              w == dfb_config->mode.width && h == dfb_config->mode.height)
               config->resolution = chip_resolutions[i].resolution;
     }

     if (encoder == CHIP_DFB_ENCODER_DIGITAL) {
          description->type           = DSET_DIGITAL;
          description->tv_standards   = DSETV_DIGITAL | DSETV_PAL_I;
          description->out_signals    = DSOS_HDMI;
          description->all_connectors = DSOC_HDMI;
          direct_snputs( description->name, "HDMI Encoder", DFB_SCREEN_ENCODER_DESC_NAME_LENGTH );

          config->tv_standard    = DSETV_DIGITAL;
          config->out_signals    = DSOS_HDMI;
          config->out_connectors = DSOC_HDMI;
          config->slow_blanking  = DSOSB_OFF;
     }
     else {
          description->type           = DSET_TV | DSET_DIGITAL;
          /* Added to the common capabilities set above, so it has to come after that assignment.
             The HDMI encoder does not announce slow blanking. */
          description->caps          |= DSECAPS_SLOW_BLANKING;
          description->tv_standards   = CHIP_ANALOG_STANDARDS | DSETV_DIGITAL;
          description->out_signals    = DSOS_CVBS | DSOS_YC | DSOS_RGB | DSOS_YCBCR;
          description->all_connectors = DSOC_SCART | DSOC_SCART2 | DSOC_COMPONENT | DSOC_CVBS | DSOC_YC;
          direct_snputs( description->name, "phStbVo Vdenc", DFB_SCREEN_ENCODER_DESC_NAME_LENGTH );

          /* Starts on the digital standard although the encoder is analogue, which is why
             DSETV_DIGITAL is added to the analogue standards here and in chipTestEncoderConfig. */
          config->tv_standard    = DSETV_DIGITAL;
          config->out_signals    = DSOS_RGB;
          config->out_connectors = DSOC_SCART;
          config->slow_blanking  = DSOSB_4x3;
     }

     pthread_mutex_lock( &chip_lock );
     /* From here on picture_size sees this encoder's own resolution and frequency instead of the
        fallbacks. */
     chip_encoders[encoder] = *config;
     pthread_mutex_unlock( &chip_lock );
     return DFB_OK;
}

/* Validates the flagged fields against what chipInitEncoder announced for the same encoder. The
   sets of standards, signals and connectors are written out in both functions and have to be
   changed together. */
static DFBResult
chipTestEncoderConfig( CoreScreen                   *screen,
                       void                         *driver_data,
                       void                         *screen_data,
                       int                           encoder,
                       const DFBScreenEncoderConfig *config,
                       DFBScreenEncoderConfigFlags  *failed )
{
     /* Starts with the flags outside the supported set, so an unknown field is refused whatever
        its value. */
     DFBScreenEncoderConfigFlags bad     = config->flags & ~CHIP_ENCODER_FLAGS;
     int                         digital = encoder == CHIP_DFB_ENCODER_DIGITAL;
     unsigned int                standards = digital ? (DSETV_DIGITAL | DSETV_PAL_I)
                                                     : (CHIP_ANALOG_STANDARDS | DSETV_DIGITAL);
     /* Unpacked whether or not the WSS flag is set; the values count only in the flagged check
        further down. */
     ChipEncoderWss              wss = chip_dfb_encoder_wss( config );

     /* Zero, no standard, passes. Otherwise it must be one supported bit: x & (x - 1) clears the
        lowest set bit, so it is 0 for 0x4 but 0x4 for 0x6, where two bits are set. */
     if ((config->flags & DSECONF_TV_STANDARD) && config->tv_standard &&
         (!(config->tv_standard & standards) || (config->tv_standard & (config->tv_standard - 1))))
          bad |= DSECONF_TV_STANDARD;
     /* Same single-bit rule as for the standard. Zero passes and leaves the size to the configured
        mode in picture_size. */
     if ((config->flags & DSECONF_RESOLUTION) && config->resolution &&
         (!(config->resolution & CHIP_ALL_RESOLUTIONS) || (config->resolution & (config->resolution - 1))))
          bad |= DSECONF_RESOLUTION;
     if ((config->flags & DSECONF_FREQUENCY) && config->frequency && !(config->frequency & CHIP_FREQUENCIES))
          bad |= DSECONF_FREQUENCY;
     if ((config->flags & DSECONF_SCANMODE) && config->scanmode != DSESM_INTERLACED &&
         config->scanmode != DSESM_PROGRESSIVE && config->scanmode != DSESM_UNKNOWN)
          bad |= DSECONF_SCANMODE;
     /* Signals are a set, so several may be combined, but one bit from outside the encoder's own
        set refuses the field. The connectors below follow the same rule. */
     if ((config->flags & DSECONF_OUT_SIGNALS) &&
         (config->out_signals & ~(digital ? DSOS_HDMI : (DSOS_CVBS | DSOS_YC | DSOS_RGB | DSOS_YCBCR))))
          bad |= DSECONF_OUT_SIGNALS;
     if ((config->flags & DSECONF_CONNECTORS) &&
         (config->out_connectors & ~(digital ? DSOC_HDMI
                                             : (DSOC_SCART | DSOC_SCART2 | DSOC_COMPONENT | DSOC_CVBS | DSOC_YC))))
          bad |= DSECONF_CONNECTORS;
     /* Combinations of the four listed bits pass, and so does a value with no bits set. */
     if ((config->flags & DSECONF_SLOW_BLANKING) &&
         (config->slow_blanking & ~(DSOSB_16x9 | DSOSB_4x3 | DSOSB_FOLLOW | DSOSB_MONITOR)))
          bad |= DSECONF_SLOW_BLANKING;
     if ((config->flags & DSECONF_MIXER) && config->mixer != CHIP_DFB_MIXER_ANALOG)
          bad |= DSECONF_MIXER;
     /* The aspect must be 0 or a single bit up to 0x40: 0x08 passes, 0x18 fails for its two bits,
        0x80 for its size. The subtitle value may be 0, 1, 2 or 4. */
     if ((config->flags & DSECONF_WSS) && (wss.aspect_enable > 1 || (wss.aspect & (wss.aspect - 1)) ||
                                           wss.aspect > 0x40 || wss.subtitle > 4 || wss.subtitle == 3))
          bad |= DSECONF_WSS;

     if (failed)
          *failed = bad;
     return bad ? DFB_UNSUPPORTED : DFB_OK;
}

static DFBResult
chipSetEncoderConfig( CoreScreen                   *screen,
                      void                         *driver_data,
                      void                         *screen_data,
                      int                           encoder,
                      const DFBScreenEncoderConfig *config )
{
     DFBScreenEncoderConfigFlags failed;

     if (chipTestEncoderConfig( screen, driver_data, screen_data, encoder, config, &failed ))
          return DFB_UNSUPPORTED;

     pthread_mutex_lock( &chip_lock );
     /* Replaces the whole record, unlike the mixer's merge, so the caller has to pass a complete
        configuration: a resolution or frequency left at 0 brings back picture_size's fallbacks. On
        the HDMI encoder this changes the picture size and the vertical sync period at once. */
     chip_encoders[encoder] = *config;
     pthread_mutex_unlock( &chip_lock );
     return DFB_OK;
}

/* Describes one output and gives its starting configuration. Nothing is kept on this side; picture
   size and rate come from the HDMI encoder. */
static DFBResult
chipInitOutput( CoreScreen                 *screen,
                void                       *driver_data,
                void                       *screen_data,
                int                         output,
                DFBScreenOutputDescription *description,
                DFBScreenOutputConfig      *config )
{
     memset( config, 0, sizeof(*config) );
     description->all_resolutions = CHIP_ALL_RESOLUTIONS;
     config->flags   = DSOCONF_ENCODER | DSOCONF_SIGNALS | DSOCONF_CONNECTORS;
     /* Output n is fed by encoder n. That fixed pairing is why the encoder constant can select the
        output below, and why chipTestOutputConfig refuses another encoder. */
     config->encoder = output;

     if (output == CHIP_DFB_ENCODER_DIGITAL) {
          description->caps           = DSOCAPS_CONNECTORS;
          description->all_connectors = DSOC_HDMI;
          description->all_signals    = DSOS_HDMI;
          direct_snputs( description->name, "HDMI Output", DFB_SCREEN_OUTPUT_DESC_NAME_LENGTH );
          config->out_signals    = DSOS_HDMI;
          config->out_connectors = DSOC_HDMI;
     }
     else {
          description->caps           = DSOCAPS_CONNECTORS | DSOCAPS_SIGNAL_SEL | DSOCAPS_CONNECTOR_SEL |
                                        DSOCAPS_SLOW_BLANKING;
          description->all_connectors = DSOC_SCART | DSOC_SCART2 | DSOC_COMPONENT | DSOC_CVBS | DSOC_YC;
          description->all_signals    = DSOS_CVBS | DSOS_YC | DSOS_RGB | DSOS_YCBCR;
          direct_snputs( description->name, "Analog Output", DFB_SCREEN_OUTPUT_DESC_NAME_LENGTH );
          /* Slow blanking is a field of the analogue output alone, so its flag is added here and
             not in the common part. */
          config->flags         |= DSOCONF_SLOW_BLANKING;
          config->out_signals    = DSOS_RGB;
          config->out_connectors = DSOC_SCART;
          config->slow_blanking  = DSOSB_4x3;
     }
     return DFB_OK;
}

static DFBResult
chipTestOutputConfig( CoreScreen                  *screen,
                      void                        *driver_data,
                      void                        *screen_data,
                      int                          output,
                      const DFBScreenOutputConfig *config,
                      DFBScreenOutputConfigFlags  *failed )
{
     DFBScreenOutputConfigFlags bad = 0;

     if ((config->flags & DSOCONF_ENCODER) && config->encoder != output)
          bad |= DSOCONF_ENCODER;
     /* The size is set on the encoder, so an output request that carries a resolution is refused
        whatever its value. */
     if (config->flags & DSOCONF_RESOLUTION)
          bad |= DSOCONF_RESOLUTION;
     if (failed)
          *failed = bad;
     return bad ? DFB_UNSUPPORTED : DFB_OK;
}

static DFBResult
chipSetOutputConfig( CoreScreen                  *screen,
                     void                        *driver_data,
                     void                        *screen_data,
                     int                          output,
                     const DFBScreenOutputConfig *config )
{
     /* There is no output state to update, so setting is the test alone. The NULL relies on the
        test's check of its last argument. */
     return chipTestOutputConfig( screen, driver_data, screen_data, output, config, NULL );
}

/* Uses the monotonic clock so that a change of the wall clock cannot shift the vertical sync grid
   or make its count jump. */
static long long
monotonic_us( void )
{
     struct timespec ts;

     clock_gettime( CLOCK_MONOTONIC, &ts );
     return (long long) ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* Length of one picture in microseconds. The rate is in thousandths of a hertz, hence the
   1000000000: 50000 gives 20000, and 59940 gives 16683 after the division drops the fraction. */
static long long
frame_period_us( void )
{
     int          w, h;
     unsigned int rate;

     pthread_mutex_lock( &chip_lock );
     picture_size( &w, &h, &rate );
     pthread_mutex_unlock( &chip_lock );
     return 1000000000LL / rate;
}

/* There is no hardware sync to wait for, so it is derived from the clock: pictures begin at whole
   multiples of the period, and the caller sleeps until the next one. */
static DFBResult
chipWaitVSync( CoreScreen *screen,
               void       *driver_data,
               void       *screen_data )
{
     long long period = frame_period_us();
     long long now    = monotonic_us();
     /* With a period of 20000 and now at 1050000, 1050000 / 20000 is 52, so the next edge is 53 *
        20000 = 1060000 and the sleep is 10000 microseconds. Exactly on an edge it waits a full
        period. */
     long long next   = (now / period + 1) * period;
     struct timespec ts = { (time_t) ((next - now) / 1000000), (long) ((next - now) % 1000000) * 1000 };

     nanosleep( &ts, NULL );
     return DFB_OK;
}

/* Counts on the same grid as chipWaitVSync, so the number rises at the edges that function waits
   for. It is computed from the current period, not accumulated, and so depends on the encoder's
   frequency. */
static DFBResult
chipGetVSyncCount( CoreScreen    *screen,
                   void          *driver_data,
                   void          *screen_data,
                   unsigned long *ret_count )
{
     *ret_count = (unsigned long) (monotonic_us() / frame_period_us());
     return DFB_OK;
}

static DFBResult
chipSetPowerMode( CoreScreen         *screen,
                  void               *driver_data,
                  void               *screen_data,
                  DFBScreenPowerMode  mode )
{
     /* Every power mode is accepted and has no effect on the picture. */
     return DFB_OK;
}

static DFBResult
chipGetScreenSize( CoreScreen *screen,
                   void       *driver_data,
                   void       *screen_data,
                   int        *ret_width,
                   int        *ret_height )
{
     /* picture_size also delivers the rate, which is not needed here. */
     unsigned int rate;

     pthread_mutex_lock( &chip_lock );
     picture_size( ret_width, ret_height, &rate );
     pthread_mutex_unlock( &chip_lock );
     return DFB_OK;
}

static ScreenFuncs chipScreenFuncs = {
     .ScreenDataSize    = chipScreenDataSize,
     .InitScreen        = chipInitScreen,
     .ShutdownScreen    = chipShutdownScreen,
     .InitMixer         = chipInitMixer,
     .InitEncoder       = chipInitEncoder,
     .InitOutput        = chipInitOutput,
     .SetPowerMode      = chipSetPowerMode,
     .WaitVSync         = chipWaitVSync,
     .TestMixerConfig   = chipTestMixerConfig,
     .SetMixerConfig    = chipSetMixerConfig,
     .TestEncoderConfig = chipTestEncoderConfig,
     .SetEncoderConfig  = chipSetEncoderConfig,
     .TestOutputConfig  = chipTestOutputConfig,
     .SetOutputConfig   = chipSetOutputConfig,
     .GetScreenSize     = chipGetScreenSize,
     .GetVSyncCount     = chipGetVSyncCount,
};

/* --- Layers ------------------------------------------------------------------------- */

static int
chipLayerDataSize( void )
{
     /* The layer state is in chip_layers, reached through driver_data, so this private data is not
        used. The same holds for the region data below. */
     return sizeof(int);
}

static int
chipRegionDataSize( void )
{
     return sizeof(int);
}

/* Describes a layer and proposes its first configuration: one surface of the full picture size in
   system memory. */
static DFBResult
chipInitLayer( CoreLayer                  *layer,
               void                       *driver_data,
               void                       *layer_data,
               DFBDisplayLayerDescription *description,
               DFBDisplayLayerConfig      *config,
               DFBColorAdjustment         *adjustment )
{
     /* The element of chip_layers that register_layers passed when it registered this layer. The
        other layer callbacks find their state the same way. */
     ChipLayer   *l = driver_data;
     int          w, h;
     unsigned int rate;

     pthread_mutex_lock( &chip_lock );
     picture_size( &w, &h, &rate );
     pthread_mutex_unlock( &chip_lock );

     description->type = l->id < 2 ? DLTF_GRAPHICS : (DLTF_VIDEO | DLTF_STILL_PICTURE);
     description->caps = DLCAPS_SURFACE | DLCAPS_OPACITY | DLCAPS_ALPHACHANNEL | DLCAPS_SCREEN_LOCATION |
                         DLCAPS_SCREEN_POSITION | DLCAPS_SCREEN_SIZE | DLCAPS_LEVELS;
     description->level            = l->level;
     description->regions          = 1;
     description->surface_caps     = DSCAPS_SYSTEMONLY;
     /* Matches the CSAID_CPU access with which chip_read_layers locks the buffer to copy it. */
     description->surface_accessor = CSAID_CPU;
     direct_snputs( description->name, l->name, DFB_DISPLAY_LAYER_DESC_NAME_LENGTH );

     config->flags       = DLCONF_WIDTH | DLCONF_HEIGHT | DLCONF_PIXELFORMAT | DLCONF_BUFFERMODE | DLCONF_OPTIONS;
     config->width       = w;
     config->height      = h;
     /* The format from DirectFB's configuration if one is set, else ARGB, which keeps an alpha
        channel for the OSD. */
     config->pixelformat = dfb_config->mode.format ? dfb_config->mode.format : DSPF_ARGB;
     config->buffermode  = DLBM_FRONTONLY;
     /* The OSD alone starts with blending by its pixels' alpha; the other layers have to ask for
        it, and chipTestRegion allows that. */
     config->options     = l->id == 0 ? DLOP_ALPHACHANNEL : DLOP_NONE;
     return DFB_OK;
}

static DFBResult
chipShutdownLayer( CoreLayer *layer,
                   void      *driver_data,
                   void      *layer_data )
{
     /* DirectFB shuts the layers down before the screen: the compositor, which reads the
      * layers, stops at the first. */
     chip_compositor_stop();
     return DFB_OK;
}

/* The level can change from another thread, so it is read under chip_lock although it is a single
   integer. */
static DFBResult
chipGetLevel( CoreLayer *layer,
              void      *driver_data,
              void      *layer_data,
              int       *level )
{
     ChipLayer *l = driver_data;

     pthread_mutex_lock( &chip_lock );
     *level = l->level;
     pthread_mutex_unlock( &chip_lock );
     return DFB_OK;
}

static DFBResult
chipSetLevel( CoreLayer *layer,
              void      *driver_data,
              void      *layer_data,
              int        level )
{
     ChipLayer *l = driver_data;

     pthread_mutex_lock( &chip_lock );
     /* Any value is taken, and two layers may get the same one. The compositor sees it at its next
        chip_read_layers. */
     l->level = level;
     pthread_mutex_unlock( &chip_lock );
     return DFB_OK;
}

/* Translates DirectFB's format into the compositor's own numbers. A format without a case becomes
   CHIP_FORMAT_UNKNOWN, which chipTestRegion refuses and chip_read_layers does not copy; a new
   format also needs its size rules in both. */
static int
chip_format( DFBSurfacePixelFormat format )
{
     switch (format) {
          case DSPF_ARGB:  return CHIP_FORMAT_ARGB;
          case DSPF_RGB32: return CHIP_FORMAT_RGB32;
          case DSPF_RGB16: return CHIP_FORMAT_RGB16;
          case DSPF_I420:  return CHIP_FORMAT_I420;
          case DSPF_YV12:  return CHIP_FORMAT_YV12;
          case DSPF_NV12:  return CHIP_FORMAT_NV12;
          case DSPF_YUY2:  return CHIP_FORMAT_YUY2;
          case DSPF_UYVY:  return CHIP_FORMAT_UYVY;
          default:         return CHIP_FORMAT_UNKNOWN;
     }
}

/* Collects every failing field rather than stopping at the first. It has no side effects, so
   DirectFB can try configurations freely. */
static DFBResult
chipTestRegion( CoreLayer                  *layer,
                void                       *driver_data,
                void                       *layer_data,
                CoreLayerRegionConfig      *config,
                CoreLayerRegionConfigFlags *ret_failed )
{
     CoreLayerRegionConfigFlags bad = 0;

     if (config->width < 1 || config->width > 4096)
          bad |= CLRCF_WIDTH;
     if (config->height < 1 || config->height > 4096)
          bad |= CLRCF_HEIGHT;
     /* The formats fall into three groups: planar ones need even height and width, packed YUV ones
        an even width, RGB ones neither. I420 at 720x575 fails on height, while YUY2 at that size
        passes. */
     switch (chip_format( config->format )) {
          case CHIP_FORMAT_UNKNOWN:
               bad |= CLRCF_FORMAT;
               break;
          case CHIP_FORMAT_I420:
          case CHIP_FORMAT_YV12:
          case CHIP_FORMAT_NV12:
               /* Chroma of 2x2 pixels: even sizes only. */
               if (config->height & 1)
                    bad |= CLRCF_HEIGHT;
               /* fall through */
          case CHIP_FORMAT_YUY2:
          case CHIP_FORMAT_UYVY:
               /* Two neighbouring pixels share one pair of chroma samples in these formats, so an
                  odd width would leave half a pair. */
               if (config->width & 1)
                    bad |= CLRCF_WIDTH;
               break;
          default:
               break;
     }
     if (config->options & ~(DLOP_ALPHACHANNEL | DLOP_OPACITY))
          bad |= CLRCF_OPTIONS;
     if (ret_failed)
          *ret_failed = bad;
     return bad ? DFB_UNSUPPORTED : DFB_OK;
}

/* Keeps the configuration but shows nothing yet: the layer becomes visible to the compositor when
   chipSetRegion brings a surface. */
static DFBResult
chipAddRegion( CoreLayer             *layer,
               void                  *driver_data,
               void                  *layer_data,
               void                  *region_data,
               CoreLayerRegionConfig *config )
{
     ChipLayer *l = driver_data;

     pthread_mutex_lock( &chip_lock );
     l->config  = *config;
     l->present = 0;
     l->surface = NULL;
     pthread_mutex_unlock( &chip_lock );
     return DFB_OK;
}

/* Takes the whole configuration whatever updated says, since config is complete. The buffer locks
   are not kept: chip_read_layers takes its own lock when it reads. */
static DFBResult
chipSetRegion( CoreLayer                  *layer,
               void                       *driver_data,
               void                       *layer_data,
               void                       *region_data,
               CoreLayerRegionConfig      *config,
               CoreLayerRegionConfigFlags  updated,
               CoreSurface                *surface,
               CorePalette                *palette,
               CoreSurfaceBufferLock      *left_lock,
               CoreSurfaceBufferLock      *right_lock )
{
     ChipLayer *l = driver_data;

     pthread_mutex_lock( &chip_lock );
     l->config  = *config;
     l->surface = surface;
     /* A region without a surface counts as absent. Surface and flag change under one lock, so a
        reader does not see one without the other. */
     l->present = surface != NULL;
     pthread_mutex_unlock( &chip_lock );
     return DFB_OK;
}

/* Once this returns, no new read can pick up the surface. A chip_read_layers already under way
   holds its own reference and can finish its copy. */
static DFBResult
chipRemoveRegion( CoreLayer *layer,
                  void      *driver_data,
                  void      *layer_data,
                  void      *region_data )
{
     ChipLayer *l = driver_data;

     pthread_mutex_lock( &chip_lock );
     l->present = 0;
     l->surface = NULL;
     pthread_mutex_unlock( &chip_lock );
     return DFB_OK;
}

/* The frame buffer is the OSD layer's memory: what the OSD shows, it holds. */
static void
osd_to_frame_buffer( CoreSurface *surface, CoreSurfaceBufferLock *lock )
{
     int format = chip_format( surface->config.format );

     /* Without a mapped buffer, or in a format other than the 16 and 32 bit RGB ones, the frame
        buffer keeps its previous content. */
     if (!lock || !lock->addr || (format != CHIP_FORMAT_ARGB && format != CHIP_FORMAT_RGB32 &&
                                  format != CHIP_FORMAT_RGB16))
          return;
     /* The pitch goes along because a row in memory can be longer than its pixels. */
     chip_frame_buffer_store( lock->addr, (int) lock->pitch, surface->config.size.w, surface->config.size.h,
                              format == CHIP_FORMAT_RGB16 ? 16 : 32 );
}

/* Makes the newly drawn buffer the front one, which chip_read_layers then copies. chip_lock is not
   taken, as the flip takes DirectFB's own locks. */
static DFBResult
chipFlipRegion( CoreLayer             *layer,
                void                  *driver_data,
                void                  *layer_data,
                void                  *region_data,
                CoreSurface           *surface,
                DFBSurfaceFlipFlags    flags,
                const DFBRegion       *left_update,
                CoreSurfaceBufferLock *left_lock,
                const DFBRegion       *right_update,
                CoreSurfaceBufferLock *right_lock )
{
     ChipLayer *l = driver_data;

     dfb_surface_flip( surface, false );
     /* The copy uses the lock handed in by the caller and covers the whole surface, not just the
        updated region. The other layers have no place in the frame buffer. */
     if (l->id == 0)
          osd_to_frame_buffer( surface, left_lock );
     return DFB_OK;
}

/* Called when the shown buffer was drawn to directly, so there is nothing to flip. The OSD still
   has to be copied, or the frame buffer would fall behind what the layer shows. */
static DFBResult
chipUpdateRegion( CoreLayer             *layer,
                  void                  *driver_data,
                  void                  *layer_data,
                  void                  *region_data,
                  CoreSurface           *surface,
                  const DFBRegion       *left_update,
                  CoreSurfaceBufferLock *left_lock,
                  const DFBRegion       *right_update,
                  CoreSurfaceBufferLock *right_lock )
{
     ChipLayer *l = driver_data;

     if (l->id == 0)
          osd_to_frame_buffer( surface, left_lock );
     return DFB_OK;
}

static DisplayLayerFuncs chipLayerFuncs = {
     .LayerDataSize  = chipLayerDataSize,
     .RegionDataSize = chipRegionDataSize,
     .InitLayer      = chipInitLayer,
     .ShutdownLayer  = chipShutdownLayer,
     .GetLevel       = chipGetLevel,
     .SetLevel       = chipSetLevel,
     .TestRegion     = chipTestRegion,
     .AddRegion      = chipAddRegion,
     .SetRegion      = chipSetRegion,
     .RemoveRegion   = chipRemoveRegion,
     .FlipRegion     = chipFlipRegion,
     .UpdateRegion   = chipUpdateRegion,
};

/* --- For the compositor ------------------------------------------------------------- */

void
chip_read_layers( chip_frame frames[CHIP_LAYERS], chip_output *out, int fb_width, int fb_height )
{
     /* Works in two passes: under chip_lock it notes the state and takes a reference to each shown
        surface, then without it reads contexts and pixels. The references keep the surfaces alive
        in between. Frames come out in identifier order, so stacking them by level is left to the
        caller. */
     CoreSurface *surfaces[CHIP_LAYERS];
     int          i;

     /* Everything starts absent, with no pixels and size 0, so a layer that fails at a later step
        is left out simply by not being filled in. */
     memset( frames, 0, sizeof(chip_frame) * CHIP_LAYERS );

     pthread_mutex_lock( &chip_lock );
     picture_size( &out->width, &out->height, &out->rate_millihz );
     /* Packed as 0xRRGGBB: red 0x12, green 0x34 and blue 0x56 give 0x123456. The colour's alpha is
        not passed on. */
     out->background = ((unsigned) chip_mixer.background.r << 16) | ((unsigned) chip_mixer.background.g << 8) |
                       chip_mixer.background.b;
     for (i = 0; i < CHIP_LAYERS; i++) {
          const ChipLayer *l = &chip_layers[i];
          chip_frame      *f = &frames[i];

          /* Filled for absent layers as well, so each frame can be identified. */
          f->id      = l->id;
          f->level   = l->level;
          surfaces[i] = NULL;
          /* The reference has to be taken before chip_lock is released: afterwards
             chipRemoveRegion could run and DirectFB could free the surface. */
          if (!l->present || !l->surface || dfb_surface_ref( l->surface ) != DR_OK)
               continue;
          surfaces[i] = l->surface;
          /* Starting values, which remain in use if the active context cannot be obtained or
             locked in the second pass. */
          f->opacity = l->config.opacity;
          f->sx = l->config.source.x;
          f->sy = l->config.source.y;
          f->sw = l->config.source.w;
          f->sh = l->config.source.h;
          f->dx = l->config.dest.x;
          f->dy = l->config.dest.y;
          f->dw = l->config.dest.w;
          f->dh = l->config.dest.h;
     }
     pthread_mutex_unlock( &chip_lock );

     /* Outside chip_lock: reading takes the surface's and the context's own locks. */
     for (i = 0; i < CHIP_LAYERS; i++) {
          CoreSurface      *s = surfaces[i];
          chip_frame       *f = &frames[i];
          CoreLayerContext *context = NULL;
          CoreSurfaceBufferLock lock;

          if (!s)
               continue;
          /* Opacity and rectangles as the shown context holds them: a region that waits
           * for its next flip (frozen) gets them only then, the television at once. */
          if (chip_layers[i].layer && dfb_layer_get_active_context( chip_layers[i].layer, &context ) == DFB_OK) {
               /* The context lock keeps opacity and rectangles from changing halfway, so the frame
                  does not mix an old source with a new destination. */
               if (dfb_layer_context_lock( context ) == DR_OK) {
                    const CoreLayerRegionConfig *c = &context->primary.config;

                    f->opacity = c->opacity;
                    f->sx = c->source.x;
                    f->sy = c->source.y;
                    f->sw = c->source.w;
                    f->sh = c->source.h;
                    f->dx = c->dest.x;
                    f->dy = c->dest.y;
                    f->dw = c->dest.w;
                    f->dh = c->dest.h;
                    dfb_layer_context_unlock( context );
               }
               /* Gives back the reference that dfb_layer_get_active_context took, whether or not
                  the lock succeeded. */
               dfb_layer_context_unref( context );
          }
          /* Tested after the context was read, so a layer that has just been faded in or out is
             judged by its current opacity. */
          if (f->opacity == 0) {
               /* Hidden: nothing of it shows, so nothing is copied. */
               f->width   = s->config.size.w;
               f->height  = s->config.size.h;
               f->format  = chip_format( s->config.format );
               /* Present with pixels still NULL: the user of the frames has to check the opacity
                  before it touches the pixels. */
               f->present = 1;
               dfb_surface_unref( s );
               continue;
          }
          /* The front buffer is the one being shown. If it cannot be locked the layer stays absent
             for this picture. */
          if (dfb_surface_lock_buffer( s, CSBR_FRONT, CSAID_CPU, CSAF_READ, &lock ) == DFB_OK) {
               /* Size and format as they are with the buffer locked: a video layer's surface
                * takes another size and format when its pictures do. The whole buffer as it
                * lies, chroma planes included, never more than it holds. */
               unsigned long bytes;
               /* If this lock fails, width and height keep the 0 from the memset, and the size
                  test below drops the layer. */
               int           held = dfb_surface_lock( s ) == DR_OK;

               /* Held over the copy too: a decoder writing the layer's buffer holds it while
                * it draws a picture (stb_surface_hold), so the copy is never half of one. */
               if (held) {
                    f->width  = s->config.size.w;
                    f->height = s->config.size.h;
                    f->format = chip_format( s->config.format );
               }
               /* Spares the copy when the OSD is exactly as large as the frame buffer; at 1280x720
                  with 4 bytes a pixel that is 3686400 bytes a picture. The frame is then present
                  with pixels NULL, and the caller takes them from the frame buffer. A width of 0
                  turns this off. */
               if (i == 0 && held && fb_width > 0 && f->width == fb_width && f->height == fb_height) {
                    /* The frame buffer holds what the OSD shows. */
                    f->pitch   = (int) lock.pitch;
                    f->present = 1;
                    if (held)
                         dfb_surface_unlock( s );
                    /* This early exit has to release the same three things as the normal path: the
                       surface lock, the buffer lock and the reference. */
                    dfb_surface_unlock_buffer( s, &lock );
                    dfb_surface_unref( s );
                    continue;
               }
               /* The first plane is pitch times height; the planar formats add half as much for
                  chroma. I420 at 720x576 with a pitch of 720 gives 414720 + 207360 = 622080 bytes.
                  A height below 1 counts as 0 and leads to no copy. */
               bytes     = (unsigned long) lock.pitch * (unsigned long) (f->height > 0 ? f->height : 0);
               if (f->format == CHIP_FORMAT_I420 || f->format == CHIP_FORMAT_YV12 || f->format == CHIP_FORMAT_NV12)
                    bytes += (unsigned long) lock.pitch * (unsigned long) (f->height / 2);
               /* When the allocation's size is known, a computed size beyond it means no copy,
                  since memcpy would read past the buffer. Without a known size the computed one
                  stands. */
               if (f->format != CHIP_FORMAT_UNKNOWN && f->width > 0 && bytes > 0 &&
                   (!lock.allocation || lock.allocation->size <= 0 || bytes <= (unsigned long) lock.allocation->size)) {
                    f->pitch  = (int) lock.pitch;
                    /* The block passes to the caller with the frame; nothing here releases it. */
                    f->pixels = chip_frame_alloc( bytes );
                    /* Without memory the layer is missing from this one picture, and the next read
                       tries again. */
                    if (f->pixels) {
                         memcpy( f->pixels, lock.addr, bytes );
                         f->present = 1;
                    }
               }
               if (held)
                    dfb_surface_unlock( s );
               dfb_surface_unlock_buffer( s, &lock );
          }
          /* Gives back the reference from the first pass. It comes after the buffer is unlocked,
             because it may be the last one and free the surface. */
          dfb_surface_unref( s );
     }
}

/* --- System ------------------------------------------------------------------------- */

static void
register_layers( void )
{
     /* Indexed by layer identifier, like the levels below, so the order of both lists has to
        follow that of the identifiers. */
     static const char *names[CHIP_LAYERS] = { CHIP_DFB_LAYER_OSD_NAME, CHIP_DFB_LAYER_IMAGES_NAME,
                                               CHIP_DFB_LAYER_VIDEO_NAME, CHIP_DFB_LAYER_PIP_NAME };
     /* The chip's level is a depth, 0 in front: OSD, images, second video, main video. */
     static const int levels[CHIP_LAYERS] = { 0, 1, 3, 2 };
     CoreScreen *screen;
     int         i;

     /* A mode that DirectFB's configuration does not give becomes 1280x720. Set before the
        registration below, as the callbacks use it through picture_size. */
     chip_mode_width  = dfb_config->mode.width  > 0 ? dfb_config->mode.width  : 1280;
     chip_mode_height = dfb_config->mode.height > 0 ? dfb_config->mode.height : 720;

     screen = dfb_screens_register( NULL, NULL, &chipScreenFuncs );
     for (i = 0; i < CHIP_LAYERS; i++) {
          memset( &chip_layers[i], 0, sizeof(chip_layers[i]) );
          /* The record is complete before it is registered, because DirectFB hands it back as
             driver_data. Registering in index order makes the DirectFB identifier equal to id. */
          chip_layers[i].id    = i;
          chip_layers[i].name  = names[i];
          chip_layers[i].level = levels[i];
          chip_layers[i].layer = dfb_layers_register( screen, &chip_layers[i], &chipLayerFuncs );
     }
}

/* No special capabilities are claimed, and the system is of no particular type. */
static void
system_get_info( CoreSystemInfo *info )
{
     info->type = CORE_ANY;
     info->caps = CSCAPS_NONE;
     direct_snputs( info->name, "Chip", DFB_CORE_SYSTEM_INFO_NAME_LENGTH );
     direct_snputs( info->vendor, "stb", DFB_CORE_SYSTEM_INFO_VENDOR_LENGTH );
     direct_snputs( info->license, "proprietary", DFB_CORE_SYSTEM_INFO_LICENSE_LENGTH );
}

static DFBResult
system_initialize( CoreDFB *core, void **ret_data )
{
     /* Registration is all there is to do here; the compositor starts later, when DirectFB
        initialises the screen. */
     register_layers();
     return DFB_OK;
}

static DFBResult
system_join( CoreDFB *core, void **ret_data )
{
     /* A process that joins a running session registers too, since the function tables and
        chip_layers are its own and not shared. */
     register_layers();
     return DFB_OK;
}

/* Nothing to undo: the compositor is stopped by the layer and screen shutdown functions. */
static DFBResult system_shutdown( bool emergency ) { return DFB_OK; }
static DFBResult system_leave( bool emergency ) { return DFB_OK; }
static DFBResult system_suspend( void ) { return DFB_OK; }
static DFBResult system_resume( void ) { return DFB_OK; }
/* No mode list and no current mode are offered; the size comes from DirectFB's configuration and
   the encoder settings. */
static VideoMode *system_get_modes( void ) { return NULL; }
static VideoMode *system_get_current_mode( void ) { return NULL; }
static DFBResult system_thread_init( void ) { return DFB_OK; }
/* False lets the input event continue on its normal way. */
static bool system_input_filter( CoreInputDevice *device, DFBInputEvent *event ) { return false; }
static volatile void *system_map_mmio( unsigned int offset, int length ) { return NULL; }
static void system_unmap_mmio( volatile void *addr, int length ) { }
/* No accelerator is named, so no hardware driver is chosen by this number. */
static int system_get_accelerator( void ) { return -1; }
static unsigned long system_video_memory_physical( unsigned int offset ) { return 0; }
static void *system_video_memory_virtual( unsigned int offset ) { return NULL; }
/* No video memory is offered, which fits the DSCAPS_SYSTEMONLY surfaces asked for in
   chipInitLayer. The auxiliary memory below is empty in the same way. */
static unsigned int system_videoram_length( void ) { return 0; }
static unsigned long system_aux_memory_physical( unsigned int offset ) { return 0; }
static void *system_aux_memory_virtual( unsigned int offset ) { return NULL; }
static unsigned int system_auxram_length( void ) { return 0; }
static void system_get_busid( int *ret_bus, int *ret_dev, int *ret_func ) { }
static void system_get_deviceid( unsigned int *ret_vendor_id, unsigned int *ret_device_id ) { }
/* No extra data is attached to surfaces, so the two functions after it have nothing to set up or
   release. */
static int system_surface_data_size( void ) { return 0; }
static void system_surface_data_init( CoreSurface *surface, void *data ) { }
static void system_surface_data_destroy( CoreSurface *surface, void *data ) { }
