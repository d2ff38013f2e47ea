<?php
// A sample receiver for Morvane's uploads, for a web server with PHP: it
// saves every multipart/form-data field it is posted into one folder, under
// the field's exact name, and answers 200.
//
// The folder: set $folder below (the web server's user must be able to
// write there), or set the environment variable MORVANE_RECEIVER_DIR.
$folder = getenv('MORVANE_RECEIVER_DIR') ?: __DIR__ . '/received';
//
// Why it parses the raw body: PHP's own form parsing turns "." and blanks
// in field names into "_" (and "[" starts an array), so $_POST would save
// order.18.txt as order_18_txt. This script reads the body from
// php://input and parses it itself, keeping every byte of the name. PHP
// only leaves a multipart body in php://input when its own parsing is off:
// enable_post_data_reading = Off, set where PHP reads it before the body,
// which rules out ini_set() and .user.ini. Use one of
//   - php-fpm (nginx): a pool of its own holding
//       php_admin_flag[enable_post_data_reading] = off
//     (php-fpm-receiver.conf and nginx-receiver.conf beside this script);
//     or, in a pool that serves nothing else, in the nginx location
//       fastcgi_param PHP_VALUE "enable_post_data_reading=Off";
//     (the value stays set in the worker for its later requests);
//   - Apache mod_php: in the <Directory> block, or in .htaccess where
//     AllowOverride allows Options (Debian's default None ignores it)
//       php_flag enable_post_data_reading off
//   - php -S (testing): php -d enable_post_data_reading=0 -S 127.0.0.1:8080
// When it is on, the script answers 500 and says so, rather than saving
// under a changed name; when it was turned off too late (.user.ini), PHP
// passes on no body, and the script answers 500 and says that.
//
// What is saved: the field's value as the multipart rules (RFC 2046)
// define it, byte for byte. Morvane puts one CR LF after the spool text
// ahead of the closing delimiter, and those rules make it part of the
// value, so a saved file is the spool file's text (lines ending in LF)
// followed by CR LF, the same value $_POST would hold.
//
// A name that could reach outside the folder is refused with 400 and
// nothing of that request is saved: an empty name, "." or "..", or a name
// holding "/", "\" or a NUL byte. The service never sends one, as no file
// name can be one; the check guards against anyone else who can post here.
// A refused or failed request makes the service keep the spool file and
// post it again at its next cycle. Each file is written under a temporary
// name and renamed into place, so nothing ever sees half a file.

function answer($code, $text)
{
    http_response_code($code);
    header('Content-Type: text/plain; charset=utf-8');
    echo $text, "\n";
    exit;
}

// Splits 'form-data; name="x"' into its first word and its parameters
// (names lower-cased, quotes removed). A quoted value runs to the next
// double quote: the service sends a quote in a name as %22.
function header_params($value)
{
    $parts = explode(';', $value, 2);
    $params = [];
    $rest = isset($parts[1]) ? $parts[1] : '';
    while ($rest !== '') {
        $rest = ltrim($rest, " \t");
        $eq = strpos($rest, '=');
        if ($eq === false) {
            break;
        }
        $key = strtolower(trim(substr($rest, 0, $eq)));
        $rest = substr($rest, $eq + 1);
        if ($rest !== '' && $rest[0] === '"') {
            $end = strpos($rest, '"', 1);
            if ($end === false) {
                answer(400, 'refused: unterminated quoted parameter');
            }
            $params[$key] = substr($rest, 1, $end - 1);
            $rest = substr($rest, $end + 1);
            $semi = strpos($rest, ';');
            $rest = $semi === false ? '' : substr($rest, $semi + 1);
        } else {
            $semi = strpos($rest, ';');
            $params[$key] = trim($semi === false ? $rest : substr($rest, 0, $semi));
            $rest = $semi === false ? '' : substr($rest, $semi + 1);
        }
    }
    return [strtolower(trim($parts[0])), $params];
}

// The (name, value) pairs of a multipart/form-data body by RFC 2046: each
// delimiter is CR LF, "--" and the boundary, and the CR LF before it
// belongs to the delimiter.
function parse_multipart($body, $boundary)
{
    $dash = '--' . $boundary;
    $delimiter = "\r\n" . $dash;
    if (strncmp($body, $dash, strlen($dash)) === 0) {
        $pos = strlen($dash);
    } else {
        $first = strpos($body, $delimiter);
        if ($first === false) {
            answer(400, 'refused: no delimiter in the body');
        }
        $pos = $first + strlen($delimiter);
    }
    $fields = [];
    while (true) {
        if (substr($body, $pos, 2) === '--') {
            return $fields;
        }
        $line_end = strpos($body, "\r\n", $pos);
        if ($line_end === false || trim(substr($body, $pos, $line_end - $pos), " \t") !== '') {
            answer(400, 'refused: malformed delimiter line');
        }
        $start = $line_end + 2;
        $end = strpos($body, $delimiter, $start);
        if ($end === false) {
            answer(400, 'refused: the body ends inside a part');
        }
        $fields[] = parse_part(substr($body, $start, $end - $start));
        $pos = $end + strlen($delimiter);
    }
}

function parse_part($part)
{
    if (strncmp($part, "\r\n", 2) === 0) {
        $head = '';
        $value = substr($part, 2);
    } else {
        $sep = strpos($part, "\r\n\r\n");
        if ($sep === false) {
            answer(400, 'refused: a part without an empty line after its headers');
        }
        $head = substr($part, 0, $sep);
        $value = substr($part, $sep + 4);
    }
    $name = null;
    foreach (explode("\r\n", $head) as $line) {
        $colon = strpos($line, ':');
        if ($colon !== false && strtolower(trim(substr($line, 0, $colon))) === 'content-disposition') {
            list($kind, $params) = header_params(substr($line, $colon + 1));
            if ($kind === 'form-data' && isset($params['name'])) {
                $name = $params['name'];
            }
        }
    }
    if ($name === null) {
        answer(400, 'refused: a part without a form-data name');
    }
    return [$name, $value];
}

function check_name($name)
{
    if ($name === '' || $name === '.' || $name === '..'
        || strpbrk($name, "/\\\0") !== false) {
        answer(400, 'refused: unsafe field name ' . addcslashes($name, "\0..\37\177..\377"));
    }
}

if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    answer(405, 'only POST is taken here');
}
list($kind, $params) = header_params(isset($_SERVER['CONTENT_TYPE']) ? $_SERVER['CONTENT_TYPE'] : '');
if ($kind !== 'multipart/form-data' || !isset($params['boundary']) || $params['boundary'] === '') {
    answer(400, 'refused: not multipart/form-data with a boundary');
}
if (ini_get('enable_post_data_reading')) {
    answer(500, 'enable_post_data_reading is on, so PHP has taken the body and changed the field names;'
        . ' turn it off for this script in the php-fpm pool (php_admin_flag), the nginx location'
        . ' (fastcgi_param PHP_VALUE) or Apache (php_flag); see the comments at its top');
}
if (!is_dir($folder)) {
    answer(500, 'the folder for received fields does not exist');
}
$body = file_get_contents('php://input');
if ($body === '' && isset($_SERVER['CONTENT_LENGTH']) && (int)$_SERVER['CONTENT_LENGTH'] > 0) {
    answer(500, 'PHP passed on no body: enable_post_data_reading was turned off too late (.user.ini is'
        . ' read after PHP has taken the body); turn it off in the php-fpm pool (php_admin_flag) or the'
        . ' nginx location (fastcgi_param PHP_VALUE); see the comments at the top of this script');
}
$fields = parse_multipart($body, $params['boundary']);
if (count($fields) === 0) {
    answer(400, 'refused: no form field in the body');
}
foreach ($fields as $field) {
    check_name($field[0]);
}
foreach ($fields as $field) {
    list($name, $value) = $field;
    // tempnam() makes its files 0600; a received file gets the usual mode.
    $temp = tempnam($folder, '.receiving-');
    if ($temp === false || !chmod($temp, 0666 & ~umask()) || file_put_contents($temp, $value) !== strlen($value)
        || !rename($temp, $folder . DIRECTORY_SEPARATOR . $name)) {
        if ($temp !== false) {
            @unlink($temp);
        }
        answer(500, 'could not save ' . addcslashes($name, "\0..\37\177..\377"));
    }
}
answer(200, 'saved ' . count($fields) . ' field(s)');
