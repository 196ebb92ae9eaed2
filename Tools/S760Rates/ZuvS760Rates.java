// Java agent loaded into the ConvertWithMoss runtime for Roland S-7xx disk images.
//
// The converter's S-7xx detector knows six sampling-frequency codes; S-760 disks also use codes 6
// (32 kHz) and 7 (16 kHz). Before the converter starts, the agent initialises the detector class
// and completes its table SAMPLING_FREQUENCIES to the eight codes of the S-760 MIDI
// implementation, then prints a verification line that ZUV Sampler looks for in the output.
//
// Usage: -javaagent:zuv-s760-rates.jar[=fully.qualified.ClassName]
// Without an argument the converter's detector class below is completed.

import java.lang.instrument.Instrumentation;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.util.Arrays;

public final class ZuvS760Rates
{
    static final String DETECTOR_CLASS = "de.mossgrabers.convertwithmoss.format.roland.s7xx.S770Detector";
    static final String TABLE_FIELD = "SAMPLING_FREQUENCIES";

    static final long[] CONVERTER_RATES = { 48000, 44100, 24000, 22050, 30000, 15000 };
    static final long[] S760_RATES = { 48000, 44100, 24000, 22050, 30000, 15000, 32000, 16000 };

    private ZuvS760Rates()
    {
    }

    public static void premain (final String arguments, final Instrumentation instrumentation)
    {
        final String className = arguments == null || arguments.isBlank () ? DETECTOR_CLASS : arguments.trim ();

        try
        {
            final Class<?> detector = Class.forName (className, true, ClassLoader.getSystemClassLoader ());
            System.out.println ("[ZUV-S760] rates verified: 32000/16000 Hz " + completeRates (detector));
        }
        catch (final UnsupportedTableException ex)
        {
            System.err.println (ex.getMessage ());
            System.out.flush ();
            System.err.flush ();
            Runtime.getRuntime ().halt (2);
        }
        catch (final Throwable ex)
        {
            System.err.println ("[ZUV-S760] compatibility check failed: " + ex);
        }
    }

    // Returns "(native)" when the table already holds the eight codes, "(compatibility fix)" when
    // it held the converter's six and now holds eight.
    static String completeRates (final Class<?> detector) throws ReflectiveOperationException, UnsupportedTableException
    {
        final Field field = detector.getDeclaredField (TABLE_FIELD);
        if (! Modifier.isStatic (field.getModifiers ()) || ! field.getType ().isArray ())
            throw new NoSuchFieldException ("static table " + TABLE_FIELD);

        final sun.misc.Unsafe unsafe = unsafe ();
        final Object base = unsafe.staticFieldBase (field);
        final long offset = unsafe.staticFieldOffset (field);
        final Object table = unsafe.getObjectVolatile (base, offset);
        final long[] rates = readRates (table);

        if (rates.length >= S760_RATES.length && Arrays.equals (Arrays.copyOf (rates, S760_RATES.length), S760_RATES))
            return "(native)";

        if (! Arrays.equals (rates, CONVERTER_RATES))
            throw new UnsupportedTableException ();

        // The field is final, so the completed table replaces the reference rather than the array.
        unsafe.putObjectVolatile (base, offset, makeTable (field.getType ().getComponentType (), S760_RATES));
        return "(compatibility fix)";
    }

    private static long[] readRates (final Object table) throws UnsupportedTableException
    {
        if (table == null)
            throw new UnsupportedTableException ();

        final int length = java.lang.reflect.Array.getLength (table);
        final long[] rates = new long[length];
        for (int i = 0; i < length; i++)
        {
            final Object value = java.lang.reflect.Array.get (table, i);
            if (! (value instanceof Number))
                throw new UnsupportedTableException ();
            final double rate = ((Number) value).doubleValue ();
            if (rate != Math.rint (rate))
                throw new UnsupportedTableException ();
            rates[i] = (long) rate;
        }
        return rates;
    }

    private static Object makeTable (final Class<?> type, final long[] rates) throws UnsupportedTableException
    {
        final Object table = java.lang.reflect.Array.newInstance (type, rates.length);
        for (int i = 0; i < rates.length; i++)
        {
            if (type == int.class || type == Integer.class)
                java.lang.reflect.Array.set (table, i, Integer.valueOf ((int) rates[i]));
            else if (type == long.class || type == Long.class)
                java.lang.reflect.Array.set (table, i, Long.valueOf (rates[i]));
            else if (type == double.class || type == Double.class)
                java.lang.reflect.Array.set (table, i, Double.valueOf (rates[i]));
            else if (type == float.class || type == Float.class)
                java.lang.reflect.Array.set (table, i, Float.valueOf (rates[i]));
            else
                throw new UnsupportedTableException ();
        }
        return table;
    }

    private static sun.misc.Unsafe unsafe () throws ReflectiveOperationException
    {
        final Field field = sun.misc.Unsafe.class.getDeclaredField ("theUnsafe");
        field.setAccessible (true);
        return (sun.misc.Unsafe) field.get (null);
    }

    static final class UnsupportedTableException extends Exception
    {
        private static final long serialVersionUID = 1L;

        UnsupportedTableException ()
        {
            super ("Unsupported Roland frequency table; conversion stopped");
        }
    }
}
